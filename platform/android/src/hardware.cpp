// Stand-in of Android's hw_get_module: finds a module library by id on the search path named by
// ANDROID_HW_MODULE_PATH, loads it, checks its exported record and stores the library handle in
// the record's dso member, as the platform loader does. Loaded modules stay loaded; a second
// request for the same id returns the same record.
#include <hardware/hardware.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "android_test.h"

namespace {

std::mutex g_lock;
std::map<std::string, hw_module_t*>& Loaded() {
    static auto* loaded = new std::map<std::string, hw_module_t*>;
    return *loaded;
}

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> Candidates(const std::string& dir, const std::string& id) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    const std::string prefix = id + ".";
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(dir + "/" + name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

hw_module_t* TryLoad(const std::string& file, const char* id) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto* module = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (!module || module->tag != HARDWARE_MODULE_TAG || !module->id ||
        std::strcmp(module->id, id) != 0) {
        dlclose(handle);
        return nullptr;
    }
    module->dso = handle;
    return module;
}

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
    if (!id || !module) return -EINVAL;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Loaded().find(id);
    if (it != Loaded().end()) {
        *module = it->second;
        return 0;
    }
    const char* path = std::getenv(HW_MODULE_PATH_ENV);
    if (!path) return -ENOENT;
    for (const std::string& dir : Split(path)) {
        for (const std::string& file : Candidates(dir, id)) {
            if (hw_module_t* found = TryLoad(file, id)) {
                Loaded()[id] = found;
                *module = found;
                return 0;
            }
        }
    }
    return -ENOENT;
}

int AndroidLoadedModuleCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int>(Loaded().size());
}
