// The drivers' thread-local-storage key: per-thread values, created before main runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "hwcommon/tls.h"

namespace {

TEST(TlsKey, ValuesArePerThreadAndTheKeyExistsFromLoad) {
    void* saved = TLSGetValue();  // the thread's cached name, when one was read
    int mine = 0;
    EXPECT_EQ(TLSSetValue(&mine), 1);
    TLSKeyCreate();  // a second creation changes nothing
    EXPECT_EQ(TLSGetValue(), &mine);
    std::thread([] {
        EXPECT_EQ(TLSGetValue(), nullptr);
        int other = 0;
        TLSSetValue(&other);
        EXPECT_EQ(TLSGetValue(), &other);
    }).join();
    EXPECT_EQ(TLSGetValue(), &mine);
    TLSSetValue(saved);
}

// The C library hands out the lowest free key, so the key a library takes at load is the one
// that was free just before, and it is free again once the library is unloaded.
TEST(TlsKey, IsCreatedAtLoadAndDeletedAtUnload) {
    pthread_key_t freeKey;
    ASSERT_EQ(pthread_key_create(&freeKey, nullptr), 0);
    ASSERT_EQ(pthread_key_delete(freeKey), 0);

    void* module = dlopen(TLS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto roundTrip = reinterpret_cast<void* (*)(void*)>(dlsym(module, "TlsModuleRoundTrip"));
    ASSERT_NE(roundTrip, nullptr);
    int value = 0;
    EXPECT_EQ(roundTrip(&value), &value);

    pthread_key_t whileLoaded;
    ASSERT_EQ(pthread_key_create(&whileLoaded, nullptr), 0);
    EXPECT_NE(whileLoaded, freeKey) << "the library holds it";
    pthread_key_delete(whileLoaded);

    roundTrip(nullptr);
    ASSERT_EQ(dlclose(module), 0);
    pthread_key_t afterUnload;
    ASSERT_EQ(pthread_key_create(&afterUnload, nullptr), 0);
    EXPECT_EQ(afterUnload, freeKey) << "the library gave it back";
    pthread_key_delete(afterUnload);
}

}  // namespace

// Each thread's name is kept for the life of the process (the key has no destructor), so the
// names read by the tests' threads stay allocated by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:GetThreadName\n";
}
