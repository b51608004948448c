#pragma once
// Backend of platform/net: include it only from that room (and tests).
// libcurl is loaded on first use, not at launch: with the TLS, LDAP and
// Kerberos libraries it pulls in it cost the tray program about a fifth of
// its start before the hotkeys work, and no request is made that early.
#define CURL_DISABLE_TYPECHECK  // its checks are macros named like the functions
#include <curl/curl.h>

namespace sayloom {

#define SAYLOOM_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)\
  X(curl_easy_getinfo)\
  X(curl_easy_init)\
  X(curl_easy_setopt)\
  X(curl_easy_strerror)\
  X(curl_global_init)\
  X(curl_mime_addpart)\
  X(curl_mime_data)\
  X(curl_mime_filename)\
  X(curl_mime_free)\
  X(curl_mime_init)\
  X(curl_mime_name)\
  X(curl_mime_type)\
  X(curl_multi_add_handle)\
  X(curl_multi_cleanup)\
  X(curl_multi_info_read)\
  X(curl_multi_init)\
  X(curl_multi_perform)\
  X(curl_multi_poll)\
  X(curl_multi_remove_handle)\
  X(curl_multi_wakeup)\
  X(curl_slist_append)\
  X(curl_slist_free_all)

struct Curl {
#define SAYLOOM_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  SAYLOOM_CURL_FUNCTIONS(SAYLOOM_CURL_MEMBER)
#undef SAYLOOM_CURL_MEMBER
};

// libcurl's functions, loaded and globally initialised once; null (and
// logged) when it cannot be loaded. Safe from any thread.
const Curl* loadCurl();

// The loaded functions: only after loadCurl() answered.
inline const Curl& curl() { return *loadCurl(); }

}  // namespace sayloom
