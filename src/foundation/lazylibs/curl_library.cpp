// The libcurl functions the client calls, bound on first use. Most commands
// never make a call (--version, help, the local checks), and libcurl brings
// some thirty libraries of its own: loading them all at every start cost
// more than the rest of the start-up. Each function here has libcurl's own
// signature; the first call loads the library and looks up every one of
// them, and a library that cannot be loaded makes each call fail the way
// libcurl reports failure, with the reason in curl_easy_strerror's text.
// Windows links libcurl as usual: there this file is empty.
#ifndef _WIN32

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "platform/shared_library.h"

namespace {

struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_send) easy_send = nullptr;
  decltype(&::curl_easy_recv) easy_recv = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_getdate) getdate = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  std::string failure;  // why the library is not there
};

const Curl& Api() {
  static const Curl api = [] {
    Curl c;
    auto library = quorvex::platform::OpenSharedLibrary({"libcurl.so.4", "libcurl.4.dylib", "libcurl.so"});
    if (!library.ok()) {
      c.failure = "libcurl is needed and " + library.err().Error();
      return c;
    }
    quorvex::platform::SymbolBinder bind(*library);
    bind("curl_global_init", c.global_init)("curl_easy_init", c.easy_init)("curl_easy_setopt", c.easy_setopt)(
        "curl_easy_getinfo", c.easy_getinfo)("curl_easy_cleanup", c.easy_cleanup)("curl_easy_reset", c.easy_reset)(
        "curl_easy_strerror", c.easy_strerror)("curl_easy_send", c.easy_send)("curl_easy_recv", c.easy_recv)(
        "curl_slist_append", c.slist_append)("curl_slist_free_all", c.slist_free_all)(
        "curl_version_info", c.version_info)("curl_getdate", c.getdate)("curl_multi_init", c.multi_init)(
        "curl_multi_add_handle", c.multi_add_handle)("curl_multi_remove_handle", c.multi_remove_handle)(
        "curl_multi_perform", c.multi_perform)("curl_multi_poll", c.multi_poll)("curl_multi_wakeup", c.multi_wakeup)(
        "curl_multi_info_read", c.multi_info_read)("curl_multi_cleanup", c.multi_cleanup);
    if (!bind.missing().empty()) {
      Curl missing;
      missing.failure =
          "the libcurl found lacks " + bind.missing() + ", which the client calls (libcurl 7.68 or later is needed)";
      return missing;
    }
    return c;
  }();
  return api;
}

bool Loaded() {
  return Api().failure.empty();
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return Loaded() ? Api().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  return Loaded() ? Api().easy_init() : nullptr;
}

// libcurl's header fixes the last named argument as an enumeration, which
// clang flags for va_start; it is passed as the int it is on every ABI the
// program is built for.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The value's type follows from the option's number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!Loaded()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = Api().easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = Api().easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    code = Api().easy_setopt(curl, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = Api().easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    code = Api().easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Loaded()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode code = Api().easy_getinfo(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void curl_easy_cleanup(CURL* curl) {
  if (Loaded()) Api().easy_cleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (Loaded()) Api().easy_reset(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  return Loaded() ? Api().easy_strerror(code) : Api().failure.c_str();
}

CURLcode curl_easy_send(CURL* curl, const void* buffer, size_t length, size_t* sent) {
  return Loaded() ? Api().easy_send(curl, buffer, length, sent) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_recv(CURL* curl, void* buffer, size_t length, size_t* received) {
  return Loaded() ? Api().easy_recv(curl, buffer, length, received) : CURLE_FAILED_INIT;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Loaded() ? Api().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Loaded()) Api().slist_free_all(list);
}

// Without the library: a version that offers no features.
curl_version_info_data* curl_version_info(CURLversion version) {
  static curl_version_info_data none{};
  return Loaded() ? Api().version_info(version) : &none;
}

time_t curl_getdate(const char* text, const time_t* unused) {
  return Loaded() ? Api().getdate(text, unused) : -1;
}

CURLM* curl_multi_init(void) {
  return Loaded() ? Api().multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return Loaded() ? Api().multi_add_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return Loaded() ? Api().multi_remove_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Loaded() ? Api().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
  return Loaded() ? Api().multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  return Loaded() ? Api().multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return Loaded() ? Api().multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return Loaded() ? Api().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"

#endif  // !_WIN32
