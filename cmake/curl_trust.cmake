# One trust store for every connection: possible where libcurl runs on OpenSSL and calls an
# SSL_CTX callback (any version), which this build's libcurl is checked for. libcurl 7.88's own
# CA cache (CURLOPT_CA_CACHE_TIMEOUT) lives in one multi handle and no share option carries it,
# so it does not reach the program's other handles. Elsewhere each connection names the files to
# libcurl. The result sets CORVALITH_SHARED_TRUST on the library (src/net/trust_store.cpp).
option(CORVALITH_SHARED_TRUST_CHECK "Check whether libcurl can take one shared trust store" ON)
if(CORVALITH_SHARED_TRUST_CHECK AND NOT DEFINED CORVALITH_SHARED_TRUST)
  try_run(trust_run trust_compiled ${CMAKE_BINARY_DIR}/curl_trust_check
    ${CMAKE_SOURCE_DIR}/cmake/checks/curl_openssl_ctx.cpp
    LINK_LIBRARIES CURL::libcurl
    RUN_OUTPUT_VARIABLE trust_found)
  if(trust_compiled AND trust_run EQUAL 0)
    set(CORVALITH_SHARED_TRUST ON CACHE BOOL "Connections share one trust store (libcurl on OpenSSL)")
  else()
    set(CORVALITH_SHARED_TRUST OFF CACHE BOOL "Connections share one trust store (libcurl on OpenSSL)")
  endif()
  message(STATUS "Shared trust store: ${CORVALITH_SHARED_TRUST} (${trust_found})")
endif()
