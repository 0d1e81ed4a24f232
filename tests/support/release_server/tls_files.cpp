/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * with the server's key as PEM files. make_tls_files drives the steps: make_cert builds and signs
 * each certificate, with add_extension filling in its X.509 extensions, and write_pem stores the
 * results. The authority has to come first, because the server certificate takes its issuer name
 * and key identifier from it. The authority's private key is never written, so it is gone when the
 * function returns.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "common/handle.hpp"
#include "release_server.hpp"

namespace corvane::testing {
namespace {

using Key = unique_handle<EVP_PKEY, EVP_PKEY_free>;
using Cert = unique_handle<X509, X509_free>;
using Ext = unique_handle<X509_EXTENSION, X509_EXTENSION_free>;
int close_file(FILE* f) {
  return std::fclose(f);
}
using File = unique_handle<FILE, close_file>;

// The context tells OpenSSL which certificates to draw on for computed values: "hash" uses the
// subject's public key, "keyid" the issuer's key identifier.
Status add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    return fail(std::string("cannot add extension ") + value);
  return {};
}

// A null issuer means self-signed: the certificate names itself as issuer, and issuer_key must
// then be its own private key.
Result<Cert> make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                       EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert)
    return fail("X509_new failed");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts an hour in the past, which tolerates a slightly slow clock, and ends 30 days
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Corvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                              std::pair{NID_subject_key_identifier, "hash"}}) {
      if (auto s = add_extension(cert.get(), signer, nid, value); !s)
        return std::move(s).error();
    }
  } else {
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              std::pair{NID_ext_key_usage, "serverAuth"},
                              std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_authority_key_identifier, "keyid"}}) {
      if (auto s = add_extension(cert.get(), signer, nid, value); !s)
        return std::move(s).error();
    }
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
    return fail("X509_sign failed");
  return cert;
}

// Writes the certificate if there is one, otherwise the private key, unencrypted.
Status write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f)
    return fail("cannot write " + path.string());
  int ok = cert ? PEM_write_X509(f.get(), cert)
                : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  // Closing by hand reports buffered data that could not be flushed. release() gives up ownership
  // first, so the handle does not close the file twice.
  if (ok != 1 || close_file(f.release()) != 0)
    return fail("cannot write " + path.string());
  return {};
}

} // namespace

Result<TlsFiles> make_tls_files(const std::filesystem::path& dir) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key)
    return fail("cannot generate keys");
  auto ca = make_cert(ca_key.get(), "Corvane Test CA", 1, nullptr, ca_key.get());
  if (!ca)
    return std::move(ca).error();
  auto server = make_cert(server_key.get(), "localhost", 2, ca->get(), ca_key.get());
  if (!server)
    return std::move(server).error();
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  // All three writes run while the list is built; the loop then returns the first error.
  for (auto s : {write_pem(files.ca_cert, ca->get(), nullptr),
                 write_pem(files.server_cert, server->get(), nullptr),
                 write_pem(files.server_key, nullptr, server_key.get())}) {
    if (!s)
      return std::move(s).error();
  }
  return files;
}

} // namespace corvane::testing
