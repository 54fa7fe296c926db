#include "testkit/self_signed_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace testkit {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + step + " failed");
}

void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passing the certificate as both issuer and subject makes it its own issuer; no config
    // database is used.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, value);
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext adds its own copy, so this one is freed here whether or not adding succeeded.
    X509_EXTENSION_free(extension);
    check(added == 1, value);
}

void set_random_serial(X509* certificate) {
    std::uint64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
    // Shifting right by one keeps the serial below 2^63, so it fits in eight DER bytes without a
    // sign byte.
    check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial >> 1) == 1, "serial");
}

CertificatePtr make_certificate(EVP_PKEY* key) {
    CertificatePtr certificate(X509_new(), X509_free);
    check(certificate != nullptr, "X509_new");
    X509* cert = certificate.get();
    check(X509_set_version(cert, 2) == 1, "version");
    set_random_serial(cert);
    // Valid from one hour ago to one day ahead, so a small clock difference does not make it not
    // yet valid.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "validity");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                     0) == 1,
          "subject");
    check(X509_set_issuer_name(cert, name) == 1, "issuer");
    check(X509_set_pubkey(cert, key) == 1, "public key");
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert, NID_ext_key_usage, "serverAuth");
    // The "hash" identifier is taken from the public key set above, so set_pubkey has to come
    // first.
    add_extension(cert, NID_subject_key_identifier, "hash");
    add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
    return certificate;
}

BioPtr open_for_writing(const std::filesystem::path& path) {
    BioPtr file(BIO_new_file(path.c_str(), "w"), BIO_free);
    check(file != nullptr, "opening the PEM file");
    return file;
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate()
    : certificate_path_(dir_.path() / "certificate.pem"), key_path_(dir_.path() / "key.pem") {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    CertificatePtr certificate = make_certificate(key.get());
    check(PEM_write_bio_X509(open_for_writing(certificate_path_).get(), certificate.get()) == 1,
          "writing the certificate");
    check(PEM_write_bio_PrivateKey(open_for_writing(key_path_).get(), key.get(), nullptr, nullptr,
                                   0, nullptr, nullptr) == 1,
          "writing the key");
}

}  // namespace testkit
