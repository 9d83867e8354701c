// The drivers' thread-local-storage key: per-thread values, created before main runs.
#include <gtest/gtest.h>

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

}  // namespace
