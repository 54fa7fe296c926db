/*
 * Loads libcurl.so.4 at run time instead of linking it, fills a CurlApi table with one pointer per
 * libcurl function the HTTP client calls, and runs libcurl's global initialisation once. curl_api
 * drives it: the first call runs load under std::call_once and stores the resulting Loaded in a
 * function-local static, and every call from any thread then reads that same result. A failed load
 * is cached the same way, so every later call returns the same message without retrying.
 */
#include "platform/http_curl.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

namespace {

// The outcome of one load attempt: `error` stays empty only when every function resolved and
// global initialisation succeeded, which is the test curl_api makes.
struct Loaded {
    CurlApi api{};
    std::string error;
};

// Looks up `name` and, when found, converts the symbol to the pointer type of `target`; a missing
// symbol leaves `target` untouched and sets `error` to name it.
template <class F>
bool resolve(void* library, const char* name, F& target, std::string& error) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        error = std::string("libcurl lacks ") + name;
        return false;
    }
    target = reinterpret_cast<F>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        loaded.error = std::string("cannot load libcurl: ") + (reason ? reason : "unknown reason");
        return loaded;
    }
    CurlApi& api = loaded.api;
    std::string& error = loaded.error;
    // The && chain stops at the first missing function, so `error` names only that one and the
    // later fields keep their zero value.
    bool ok = resolve(library, "curl_global_init", api.global_init, error) &&
              resolve(library, "curl_easy_init", api.easy_init, error) &&
              resolve(library, "curl_easy_cleanup", api.easy_cleanup, error) &&
              resolve(library, "curl_easy_setopt", api.easy_setopt, error) &&
              resolve(library, "curl_easy_getinfo", api.easy_getinfo, error) &&
              resolve(library, "curl_easy_strerror", api.easy_strerror, error) &&
              resolve(library, "curl_slist_append", api.slist_append, error) &&
              resolve(library, "curl_slist_free_all", api.slist_free_all, error) &&
              resolve(library, "curl_multi_init", api.multi_init, error) &&
              resolve(library, "curl_multi_cleanup", api.multi_cleanup, error) &&
              resolve(library, "curl_multi_add_handle", api.multi_add_handle, error) &&
              resolve(library, "curl_multi_remove_handle", api.multi_remove_handle, error) &&
              resolve(library, "curl_multi_perform", api.multi_perform, error) &&
              resolve(library, "curl_multi_poll", api.multi_poll, error) &&
              resolve(library, "curl_multi_wakeup", api.multi_wakeup, error) &&
              resolve(library, "curl_multi_info_read", api.multi_info_read, error) &&
              resolve(library, "curl_share_init", api.share_init, error) &&
              resolve(library, "curl_share_setopt", api.share_setopt, error) &&
              resolve(library, "curl_share_cleanup", api.share_cleanup, error) &&
              resolve(library, "curl_url", api.url_new, error) &&
              resolve(library, "curl_url_cleanup", api.url_cleanup, error) &&
              resolve(library, "curl_url_set", api.url_set, error) &&
              resolve(library, "curl_url_get", api.url_get, error) &&
              resolve(library, "curl_url_strerror", api.url_strerror, error) &&
              resolve(library, "curl_free", api.free, error);
    // Global initialisation runs only once every symbol has resolved, because it is itself called
    // through the table.
    if (ok && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        ok = false;
        error = "libcurl failed to initialise";
    }
    if (!ok) dlclose(library);
    return loaded;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() {
    // The library stays loaded for the life of the process.
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.error.empty()) return std::unexpected(loaded.error);
    return &loaded.api;
}

}  // namespace platform
