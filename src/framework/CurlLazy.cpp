// libcurl is opened on the first call into it instead of at program load: with its TLS, SSH,
// LDAP, Kerberos and IDN libraries it is about two dozen shared objects, and resolving them cost
// most of the start of every run, also of the many that never make a web request. The program
// is linked against these definitions instead of the library; each one forwards to libcurl's own
// function. A curl function used anywhere in the program must be listed here (the link fails
// otherwise).
#include <dlfcn.h>

#include <cstdarg>
#include <curl/curl.h>
#include <mutex>

#include "framework/Log.h"

namespace {

void* Library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            Vesk::Framework::Log::Error("Can not load libcurl: {0}", why ? why : "unknown error");
        }
    });
    return handle;
}

template <class Fn>
Fn Resolve(const char* name) {
    void* lib = Library();
    return lib ? reinterpret_cast<Fn>(::dlsym(lib, name)) : nullptr;
}

}  // namespace

// Forwards a function of fixed arguments; `fail` is answered when libcurl is missing.
#define VESK_CURL_FORWARD(ret, name, params, args, fail)        \
    extern "C" ret name params {                                \
        static const auto real = Resolve<ret(*) params>(#name); \
        if (!real) return fail;                                 \
        return real args;                                       \
    }

VESK_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
VESK_CURL_FORWARD(char*, curl_version, (void), (), const_cast<char*>("libcurl missing"))
VESK_CURL_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
VESK_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)
VESK_CURL_FORWARD(CURLcode, curl_easy_pause, (CURL * h, int mask), (h, mask), CURLE_FAILED_INIT)
VESK_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is not available")
VESK_CURL_FORWARD(char*, curl_easy_escape, (CURL * h, const char* s, int n), (h, s, n), nullptr)
VESK_CURL_FORWARD(char*, curl_easy_unescape, (CURL * h, const char* s, int n, int* out), (h, s, n, out), nullptr)
VESK_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * l, const char* s), (l, s), nullptr)
VESK_CURL_FORWARD(CURLM*, curl_multi_init, (void), (), nullptr)
VESK_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* h), (m, h), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* h), (m, h), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * m, int* queued), (m, queued), nullptr)
VESK_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_wait, (CURLM * m, curl_waitfd* fds, unsigned n, int ms, int* ready),
                  (m, fds, n, ms, ready), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_poll, (CURLM * m, curl_waitfd* fds, unsigned n, int ms, int* ready),
                  (m, fds, n, ms, ready), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * m), (m), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(CURLMcode, curl_multi_timeout, (CURLM * m, long* ms), (m, ms), CURLM_INTERNAL_ERROR)
VESK_CURL_FORWARD(const char*, curl_multi_strerror, (CURLMcode code), (code), "libcurl is not available")

#undef VESK_CURL_FORWARD

// Functions that return nothing: without libcurl there is nothing they could have made.
extern "C" void curl_global_cleanup(void) {
    static const auto real = Resolve<void (*)(void)>("curl_global_cleanup");
    if (real) real();
}
extern "C" void curl_easy_cleanup(CURL* h) {
    static const auto real = Resolve<void (*)(CURL*)>("curl_easy_cleanup");
    if (real) real(h);
}
extern "C" void curl_easy_reset(CURL* h) {
    static const auto real = Resolve<void (*)(CURL*)>("curl_easy_reset");
    if (real) real(h);
}
extern "C" void curl_free(void* p) {
    static const auto real = Resolve<void (*)(void*)>("curl_free");
    if (real) real(p);
}
extern "C" void curl_slist_free_all(curl_slist* l) {
    static const auto real = Resolve<void (*)(curl_slist*)>("curl_slist_free_all");
    if (real) real(l);
}

// The variadic ones take exactly one argument, whose type the option's number range tells. Their
// signatures are curl's own: the option enumerations before the "..." are int-sized.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    static const auto real = Resolve<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
    if (!real) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = real(h, option, va_arg(ap, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        rc = real(h, option, va_arg(ap, curl_off_t));
    else
        rc = real(h, option, va_arg(ap, void*));  // data, callback and blob pointers
    va_end(ap);
    return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    static const auto real = Resolve<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    if (!real) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    CURLcode rc = real(h, info, va_arg(ap, void*));
    va_end(ap);
    return rc;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
    static const auto real = Resolve<CURLMcode (*)(CURLM*, CURLMoption, ...)>("curl_multi_setopt");
    if (!real) return CURLM_INTERNAL_ERROR;
    va_list ap;
    va_start(ap, option);
    CURLMcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = real(m, option, va_arg(ap, long));
    else if (option >= CURLOPTTYPE_OFF_T)
        rc = real(m, option, va_arg(ap, curl_off_t));
    else
        rc = real(m, option, va_arg(ap, void*));
    va_end(ap);
    return rc;
}
