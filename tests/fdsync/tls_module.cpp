// A library that carries the drivers' TLS key, for the load and unload test.
#include "hwcommon/tls.h"

extern "C" __attribute__((visibility("default"))) void* TlsModuleRoundTrip(void* value) {
    TLSSetValue(value);
    return TLSGetValue();
}
