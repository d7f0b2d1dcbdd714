// Signing a registration: a context set up afresh for each signature (as the
// server did) against the server's key, which copies a context prepared once.
#include "core/signing_key.h"
#include "transport_ratio_report.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace {

const std::string message = "1001|R25|ws-0042.example.test|00:11:22:33:44:55|1|123456|2026/03/01";

void kel_sign_fresh_context(benchmark::State& state)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            state.SkipWithError("signing failed");
        EVP_MD_CTX_free(ctx);
        // The same Base64 step as the server's, so that only the context differs.
        std::string out(89, '\0');
        benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), signature, 64));
    }
    EVP_PKEY_free(key);
    state.SetItemsProcessed(state.iterations());
}

void kel_sign_server_key(benchmark::State& state)
{
    const kel::server::signing_key key = kel::server::signing_key::create();
    for (auto _ : state) {
        const std::string signature = key.sign_base64(message);
        if (signature.empty())
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(signature.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(kel_sign_fresh_context)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_sign_server_key)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return kel::bench::run_with_ratios(
        argc, argv, {{"signatures/s, prepared vs fresh context", "kel_sign_server_key", "kel_sign_fresh_context"}});
}
