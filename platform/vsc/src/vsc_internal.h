// Shared by the stand-in's sources: the fault injection of vsc_test.h.
#ifndef VSC_INTERNAL_H
#define VSC_INTERNAL_H

/* True when the armed fault of the named entry point fires on this call. */
bool VscShouldFail(const char* function);
/* Forgets constants a test asked the next compile to report. */
void VscClearReplacedConstants();

#endif
