// Shows what the library does so far.
#include <cstdio>

int main()
{
    std::puts("kellicextreg: nothing to show yet");
    return 0;
}
