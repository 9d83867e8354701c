/*
 * The drivers' thread-local-storage key: created when the library is loaded, deleted when it is
 * unloaded (each once), with no destructor for the values.
 */
#ifndef HWCOMMON_TLS_H
#define HWCOMMON_TLS_H

void TLSKeyCreate(void);
void TLSKeyDelete(void);
void* TLSGetValue(void);
/* Always 1. */
int TLSSetValue(const void* value);

#endif
