// libcurl, loaded the first time the program uses it rather than when the
// program starts. Linked, libcurl and the fourteen libraries it brings (TLS,
// SSH, LDAP, RTMP and theirs) were mapped, relocated and initialised before the
// window's `main`, about 3 ms of the window's CPU before its first paint, for
// transfers that only begin after it. The program calls libcurl's functions
// as declared in its headers; these definitions forward each call to the
// library, opened once (`RTLD_LOCAL`: its symbols stay out of the program's
// look-ups). Should the library be missing, handles cannot be made and every
// call reports libcurl's own "failed to initialise" code, with dlopen's text.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

// The headers wrap these two in type-checking macros; the functions themselves
// are defined here.
#undef curl_easy_setopt
#undef curl_easy_getinfo

// Their variable arguments follow an enumeration, as libcurl declares them;
// CURLoption and CURLINFO are int-sized, so va_start is sound (clang warns of
// enumerations in general).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

struct Library {
    std::string error;  // why it could not be opened, for curl_easy_strerror
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_reset) easyReset = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) urlCleanup = nullptr;
    decltype(&::curl_url_get) urlGet = nullptr;
    decltype(&::curl_url_set) urlSet = nullptr;
    decltype(&::curl_url_strerror) urlStrerror = nullptr;
    bool loaded() const { return error.empty(); }
};

template <typename F>
bool resolve(void* so, const char* name, F& f, std::string& error) {
    f = reinterpret_cast<F>(::dlsym(so, name));
    if (!f && error.empty()) error = std::string("libcurl lacks ") + name;
    return f != nullptr;
}

Library open() {
    Library l;
    void* so = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        const char* why = ::dlerror();
        l.error = std::string("cannot load libcurl: ") + (why ? why : "libcurl.so.4 not found");
        return l;
    }
    std::string& e = l.error;
    resolve(so, "curl_global_init", l.globalInit, e);
    resolve(so, "curl_easy_init", l.easyInit, e);
    resolve(so, "curl_easy_cleanup", l.easyCleanup, e);
    resolve(so, "curl_easy_reset", l.easyReset, e);
    resolve(so, "curl_easy_perform", l.easyPerform, e);
    resolve(so, "curl_easy_setopt", l.easySetopt, e);
    resolve(so, "curl_easy_getinfo", l.easyGetinfo, e);
    resolve(so, "curl_easy_strerror", l.easyStrerror, e);
    resolve(so, "curl_free", l.free, e);
    resolve(so, "curl_slist_append", l.slistAppend, e);
    resolve(so, "curl_slist_free_all", l.slistFreeAll, e);
    resolve(so, "curl_url", l.url, e);
    resolve(so, "curl_url_cleanup", l.urlCleanup, e);
    resolve(so, "curl_url_get", l.urlGet, e);
    resolve(so, "curl_url_set", l.urlSet, e);
    resolve(so, "curl_url_strerror", l.urlStrerror, e);
    return l;  // the library stays open for the life of the process
}

// Opened on the first call from any thread; never changed afterwards.
const Library& library() {
    static const Library l = open();
    return l;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Library& l = library();
    return l.loaded() ? l.globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    const Library& l = library();
    return l.loaded() ? l.easyInit() : nullptr;
}

// Only handles the library made get here, so it is loaded.
void curl_easy_cleanup(CURL* h) { library().easyCleanup(h); }
void curl_easy_reset(CURL* h) { library().easyReset(h); }
CURLcode curl_easy_perform(CURL* h) { return library().easyPerform(h); }

// One argument follows the option; its type is told by the option's range.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    const Library& l = library();
    if (!l.loaded()) return CURLE_FAILED_INIT;
    std::va_list ap;
    va_start(ap, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = l.easySetopt(h, option, va_arg(ap, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = l.easySetopt(h, option, va_arg(ap, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = l.easySetopt(h, option, va_arg(ap, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = l.easySetopt(h, option, va_arg(ap, curl_off_t));
    } else {
        rc = l.easySetopt(h, option, va_arg(ap, void*));
    }
    va_end(ap);
    return rc;
}

// Every kind of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    const Library& l = library();
    std::va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return l.loaded() ? l.easyGetinfo(h, info, out) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    const Library& l = library();
    return l.loaded() ? l.easyStrerror(code) : l.error.c_str();
}

void curl_free(void* p) {
    if (p) library().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Library& l = library();
    return l.loaded() ? l.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list) library().slistFreeAll(list);
}

CURLU* curl_url(void) {
    const Library& l = library();
    return l.loaded() ? l.url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
    if (u) library().urlCleanup(u);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
    return library().urlGet(u, what, part, flags);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
    return library().urlSet(u, what, part, flags);
}

const char* curl_url_strerror(CURLUcode code) {
    const Library& l = library();
    return l.loaded() ? l.urlStrerror(code) : l.error.c_str();
}

}  // extern "C"
