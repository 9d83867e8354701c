// App hints: named values read from the file named by LMC_APPHINT_FILE and from hints set by
// tests. A state is opened for one section; it sees the global hints overridden by the section's,
// each layer of the file overridden by the tests' hints. The file is read when a state is opened,
// so a state is a snapshot.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>

#include "svcbridge_internal.h"

namespace {

using HintMap = std::map<std::string, std::string>;

// One layer of hints, filled either from the file or by tests. Names and section keys are matched
// exactly, including case.
struct HintSource {
    HintMap global;
    std::map<std::string, HintMap> sections;
};

struct AppHintState {
    // Holds svc::kAppHintTag while the state exists and svc::kDeadTag just before deletion. The
    // entry points here decide validity through the svc registry, not through this field.
    uint32_t ui32Tag;
    uint32_t ui32Module;
    HintMap values;
};

// Guards the hints behind TestHints(). A state's own map needs no lock while it is filled, because
// its handle has not yet been returned.
std::mutex g_lock;
// Callers hold g_lock. The object is allocated on first use and never deleted, so it outlives
// static destruction at exit.
HintSource& TestHints() {
    static auto* hints = new HintSource;
    return *hints;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A file that cannot be opened gives an empty source, since the first getline fails. When a name
// repeats within a section, the last value wins.
HintSource ReadFile(const char* path) {
    HintSource src;
    std::ifstream in(path);
    std::string line;
    HintMap* current = &src.global;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Map elements do not move on insertion, so this pointer stays valid as sections are
            // added. A section named twice continues its earlier map.
            current = &src.sections[Trim(line.substr(1, line.size() - 2))];
            continue;
        }
        // Splits at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets an empty value. A '#'
        // after the value is kept as part of it.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        (*current)[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return src;
}

// Later writes win, so the section follows the globals. Across two calls the second source wins
// whole: a global X=2 from tests replaces X=1 from the file's section.
void Merge(HintMap& into, const HintSource& src, const char* section) {
    for (const auto& kv : src.global) into[kv.first] = kv.second;
    if (!section) return;
    auto it = src.sections.find(section);
    if (it == src.sections.end()) return;
    for (const auto& kv : it->second) into[kv.first] = kv.second;
}

// Base 0 accepts "0x10" as 16 and "010" as 8. The '-' test is needed because strtoull negates
// instead of failing: "-18446744073709551615" would come back as 1.
bool ParseUint32(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Any nonzero number is stored as 1, so "2" gives 1, while "yes" is rejected.
bool ParseBool(const std::string& text, uint32_t* out) {
    if (text == "true" || text == "TRUE" || text == "True") { *out = 1; return true; }
    if (text == "false" || text == "FALSE" || text == "False") { *out = 0; return true; }
    uint32_t v;
    if (!ParseUint32(text, &v)) return false;
    *out = v != 0;
    return true;
}

// The buffer must hold LMCSRV_APPHINT_STRING_MAX bytes even for short text, because strncpy pads
// with zeros. Longer text is cut, and null becomes an empty string.
void CopyString(const char* text, void* out) {
    char* dst = static_cast<char*>(out);
    std::strncpy(dst, text ? text : "", LMCSRV_APPHINT_STRING_MAX - 1);
    dst[LMCSRV_APPHINT_STRING_MAX - 1] = '\0';
}

// Writes the default of the given kind; false when the kind is unknown.
bool WriteDefault(uint32_t type, const void* def, void* out) {
    switch (type) {
    case LMCSRV_APPHINT_TYPE_STRING:
        CopyString(static_cast<const char*>(def), out);
        return true;
    case LMCSRV_APPHINT_TYPE_BOOL:
    case LMCSRV_APPHINT_TYPE_UINT32:
        *static_cast<uint32_t*>(out) = def ? *static_cast<const uint32_t*>(def) : 0;
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" LMCSRV_ERROR LMCSRVCreateAppHintState(uint32_t ui32Module, const char* pszSection,
                                                 LMCSRV_APPHINT_STATE* phState) {
    svc::CallRecord call("LMCSRVCreateAppHintState", {ui32Module}, {pszSection});
    auto done = [&call](LMCSRV_ERROR e) {
        call.Done(e);
        return e;
    };
    if (!phState) return done(LMCSRV_ERROR_INVALID_PARAMS);
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVCreateAppHintState", &err)) return done(err);
    auto* state = new (std::nothrow) AppHintState{svc::kAppHintTag, ui32Module, {}};
    if (!state) return done(LMCSRV_ERROR_OUT_OF_MEMORY);
    // Merged before the test hints so that those override it. Without the variable, the state
    // holds test hints alone.
    if (const char* path = std::getenv(LMC_APPHINT_FILE_ENV)) {
        Merge(state->values, ReadFile(path), pszSection);
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Merge(state->values, TestHints(), pszSection);
    }
    *phState = state;
    // Lookup and release accept the handle only while it is registered under this kind.
    svc::Register("apphint_state", state);
    call.Arg(reinterpret_cast<uintptr_t>(state));
    return done(LMCSRV_OK);
}

extern "C" uint32_t LMCSRVGetAppHint(LMCSRV_APPHINT_STATE hState, const char* pszName,
                                     uint32_t ui32Type, const void* pvDefault, void* pvValue) {
    auto* state = static_cast<AppHintState*>(hState);
    svc::CallRecord("LMCSRVGetAppHint", {reinterpret_cast<uintptr_t>(hState), ui32Type}, {pszName})
        .Done(LMCSRV_OK);
    if (!pvValue) return 0;
    // Liveness is checked before the state is dereferenced, so a stale handle yields the default.
    if (!svc::IsLive("apphint_state", state) || !pszName) {
        WriteDefault(ui32Type, pvDefault, pvValue);
        return 0;
    }
    auto it = state->values.find(pszName);
    if (it != state->values.end()) {
        uint32_t v = 0;
        // Returns 1 only when a hint was found and converted; "abc" read as UINT32 is logged and
        // falls through to the default.
        switch (ui32Type) {
        case LMCSRV_APPHINT_TYPE_STRING:
            CopyString(it->second.c_str(), pvValue);
            return 1;
        case LMCSRV_APPHINT_TYPE_UINT32:
            if (ParseUint32(it->second, &v)) { *static_cast<uint32_t*>(pvValue) = v; return 1; }
            break;
        case LMCSRV_APPHINT_TYPE_BOOL:
            if (ParseBool(it->second, &v)) { *static_cast<uint32_t*>(pvValue) = v; return 1; }
            break;
        default:
            break;
        }
        // A value that does not parse as its kind counts as absent, and says so.
        LMCSRVDebugPrintf(1, "", 0, "App hint %s: value '%s' is not of the requested kind",
                          pszName, it->second.c_str());
    }
    WriteDefault(ui32Type, pvDefault, pvValue);
    return 0;
}

extern "C" LMCSRV_ERROR LMCSRVFreeAppHintState(uint32_t ui32Module, LMCSRV_APPHINT_STATE hState) {
    auto* state = static_cast<AppHintState*>(hState);
    // Unregistering comes first, so releasing a handle twice returns an error without touching the
    // freed state.
    const bool bValid = svc::Unregister("apphint_state", state);
    svc::CallRecord("LMCSRVFreeAppHintState", {ui32Module, reinterpret_cast<uintptr_t>(hState)})
        .Done(bValid ? LMCSRV_OK : LMCSRV_ERROR_INVALID_PARAMS);
    if (!bValid) return LMCSRV_ERROR_INVALID_PARAMS;
    state->ui32Tag = svc::kDeadTag;
    delete state;
    return LMCSRV_OK;
}

// Affects states opened afterwards; those already open keep their copied values.
void SvcTestSetAppHint(const char* pszSection, const char* pszName, const char* pszValue) {
    if (!pszName || !pszValue) return;
    std::lock_guard<std::mutex> guard(g_lock);
    HintMap& map = pszSection ? TestHints().sections[pszSection] : TestHints().global;
    map[pszName] = pszValue;
}

void SvcTestClearAppHints() {
    std::lock_guard<std::mutex> guard(g_lock);
    TestHints() = HintSource{};
}
