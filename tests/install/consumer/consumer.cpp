// Uses the installed library the way an application would.
#include <kellicextreg/kellicextreg.h>

#include <cstdio>

int main()
{
    std::puts("consumer ok");
    return 0;
}
