#pragma once
// What every libcurl user here shares: the one global initialisation, and trust in
// a configured CA bundle besides the system's CAs with the OpenSSL backend
// (CURLOPT_CAINFO alone would replace them), and that trust parsed once for all requests.
#include <curl/curl.h>

#include <string>

// curl_global_init, once per process, before the first handle.
void curlGlobalInit();

// Trust for one TLS transfer (HTTPS, SMTP) without decoding the CA files again on every request:
// the system CA file and directory curl would load, plus the bundle at *path (may be
// empty), parsed once into a store shared by later transfers and parsed anew when
// any of these files changes (size, time or inode). Certificates and host names
// are still verified on every transfer; a bundle that cannot be read fails the
// transfer with CURLE_SSL_CACERT_BADFILE. path must outlive the transfer.
void curlUseSharedTrust(CURL* curl, const std::string* path);

// What that trust rests on (the stamps of the system CA file and directory and of the
// bundle at path): equal texts mean none of the files changed. A connection verified
// under one text is not used again under another.
std::string curlTrustStamp(const std::string& path);
