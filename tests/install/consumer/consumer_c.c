/* An installer written in C, built against the installed headers through
   pkg-config. Registers the sample product through the C entry points.

     c-consumer offline REPORT   consent refused and an empty version: both
                                 fail without contacting a server, and each
                                 writes the error report
     c-consumer online REPORT    a registration with the server named by
                                 ILK_HTTP_SERVER_URL (wide entry point) that
                                 succeeds and writes no report, then one of
                                 an unknown ALKI (UTF-8 entry point) that
                                 fails and writes it

   Prints "c consumer ok" and exits 0 only when all of that holds. */
#include <kellicextreg/kel_lic_register.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int consent_calls = 0;

static int refuse(void* context, const char* title, const char* question)
{
    (void)context;
    if (title != NULL && question != NULL)
        ++consent_calls;
    return 0;
}

static int file_exists(const char* path)
{
    FILE* f = fopen(path, "r");
    if (f == NULL)
        return 0;
    fclose(f);
    return 1;
}

static int fail(const char* what)
{
    fprintf(stderr, "c-consumer: %s\n", what);
    return 1;
}

static int offline(const char* report)
{
    remove(report);
    kel_lic_set_consent_prompt(refuse, NULL);
    if (kel_lic_register_product_c(1001, "R25", "Kel", "C Installer", "End User", 1, report, 1) != 0)
        return fail("a refused consent registered");
    if (consent_calls != 1)
        return fail("the consent prompt was not asked once");
    if (!file_exists(report))
        return fail("no report after a refused consent");
    remove(report);
    kel_lic_set_consent_prompt(NULL, NULL);
    if (kel_lic_register_product_c(1001, NULL, NULL, NULL, NULL, 1, report, 0) != 0)
        return fail("an empty version was accepted");
    if (!file_exists(report))
        return fail("no report after an empty version");
    return 0;
}

static int online(const char* report)
{
    wchar_t wide_report[1024];
    if (mbstowcs(wide_report, report, 1023) == (size_t)-1)
        return fail("report path is not convertible");
    wide_report[1023] = L'\0';
    remove(report);
    if (kel_lic_register_product(1001, "R25", L"Kel", L"C Installer", L"End User", 1, wide_report, 0) != 1)
        return fail("the sample product was not registered");
    if (file_exists(report))
        return fail("a success wrote the report");
    if (kel_lic_register_product_c(4242, "R25", "Kel", "Unknown", "End User", 1, report, 0) != 0)
        return fail("an unknown ALKI registered");
    if (!file_exists(report))
        return fail("no report after a failure");
    return 0;
}

int main(int argc, char** argv)
{
    int failed = 0;
    if (argc != 3)
        return fail("usage: c-consumer offline|online REPORT");
    if (strcmp(argv[1], "offline") == 0)
        failed = offline(argv[2]);
    else if (strcmp(argv[1], "online") == 0)
        failed = online(argv[2]);
    else
        return fail("unknown mode");
    if (failed)
        return 1;
    puts("c consumer ok");
    return 0;
}
