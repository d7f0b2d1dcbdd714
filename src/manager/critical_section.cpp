/*
 * enter and leave map straight onto locking and unlocking mutex_, so every enter needs a matching
 * leave.
 */
#include "kellicextreg/critical_section.h"

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;

void CriticalSection::enter()
{
    mutex_.lock();
}

void CriticalSection::leave()
{
    mutex_.unlock();
}
