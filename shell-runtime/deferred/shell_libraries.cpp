// The libraries the shell programs call only on some roads, loaded at the
// first call into them rather than when a program starts: ICU (case maps,
// character classes and host names, which the commands' paths and texts
// seldom need), libcrypt (the shadow password check of the root road) and
// libcrypto (digests, the sealed machine secret, the password check and the
// TLS of a metrics export). The runner, its setup helper and the command
// runner each start once for every shell command, and mapping and
// relocating these libraries cost a start more than the rest of the
// program's libraries together.
//
// Every function of theirs the programs call is defined here as a jump
// bound on its first call (common/loading/deferred_jumps.hpp); the list is
// what `nm -D --undefined-only` shows of the programs linked without this
// file. The runner's test of what the programs load at start names any of
// these libraries that is loaded there.

#include "common/loading/deferred_jumps.hpp"

#include <unicode/uvernum.h>

#if TARVO_DEFERRED_JUMPS

#define TARVO_SHELL_TEXT(value) #value
#define TARVO_SHELL_NUMBER(value) TARVO_SHELL_TEXT(value)
#define TARVO_ICU_SUFFIX "_" TARVO_SHELL_NUMBER(U_ICU_VERSION_MAJOR_NUM)

TARVO_DEFERRED_JUMP_LIBRARY(tarvo_shell_icuuc, "libicuuc.so." TARVO_SHELL_NUMBER(U_ICU_VERSION_MAJOR_NUM))
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_shell_crypto, "libcrypto.so.3")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_shell_crypt, "libcrypt.so.1")

asm(TARVO_DEFERRED_JUMP_MACRO
    // ICU's common library, its functions named with the version
    "deferred_jump tarvo_shell_icuuc, u_charType" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_foldCase" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_hasBinaryProperty" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_strFromUTF8WithSub" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_strToLower" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_strToUTF8WithSub" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, u_strToUpper" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, uidna_close" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, uidna_nameToASCII_UTF8" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, uidna_openUTS46" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, unorm2_getNFKCInstance" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, unorm2_normalize" TARVO_ICU_SUFFIX "\n"
    "deferred_jump tarvo_shell_icuuc, utf8_prevCharSafeBody" TARVO_ICU_SUFFIX "\n"
    // libcrypt.so.1: the shadow password check of the root road
    "deferred_jump tarvo_shell_crypt, crypt_gensalt_rn\n"
    "deferred_jump tarvo_shell_crypt, crypt_r\n"
    // libcrypto.so.3
    "deferred_jump tarvo_shell_crypto, CRYPTO_memcmp\n"
    "deferred_jump tarvo_shell_crypto, ERR_clear_error\n"
    "deferred_jump tarvo_shell_crypto, ERR_error_string_n\n"
    "deferred_jump tarvo_shell_crypto, ERR_get_error\n"
    "deferred_jump tarvo_shell_crypto, ERR_peek_error\n"
    "deferred_jump tarvo_shell_crypto, EVP_CIPHER_CTX_ctrl\n"
    "deferred_jump tarvo_shell_crypto, EVP_CIPHER_CTX_free\n"
    "deferred_jump tarvo_shell_crypto, EVP_CIPHER_CTX_new\n"
    "deferred_jump tarvo_shell_crypto, EVP_CIPHER_fetch\n"
    "deferred_jump tarvo_shell_crypto, EVP_CIPHER_free\n"
    "deferred_jump tarvo_shell_crypto, EVP_DecryptFinal_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_DecryptInit_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_DecryptUpdate\n"
    "deferred_jump tarvo_shell_crypto, EVP_Digest\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestFinal_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestInit_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestSign\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestSignInit_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestUpdate\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestVerify\n"
    "deferred_jump tarvo_shell_crypto, EVP_DigestVerifyInit_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_EncryptFinal_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_EncryptInit_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_EncryptUpdate\n"
    "deferred_jump tarvo_shell_crypto, EVP_MD_CTX_copy_ex\n"
    "deferred_jump tarvo_shell_crypto, EVP_MD_CTX_free\n"
    "deferred_jump tarvo_shell_crypto, EVP_MD_CTX_new\n"
    "deferred_jump tarvo_shell_crypto, EVP_MD_fetch\n"
    "deferred_jump tarvo_shell_crypto, EVP_PKEY_Q_keygen\n"
    "deferred_jump tarvo_shell_crypto, EVP_PKEY_free\n"
    "deferred_jump tarvo_shell_crypto, EVP_aes_256_gcm\n"
    "deferred_jump tarvo_shell_crypto, OBJ_obj2nid\n"
    "deferred_jump tarvo_shell_crypto, OPENSSL_cleanse\n"
    "deferred_jump tarvo_shell_crypto, OPENSSL_init_crypto\n"
    "deferred_jump tarvo_shell_crypto, OPENSSL_sk_num\n"
    "deferred_jump tarvo_shell_crypto, OPENSSL_sk_value\n"
    "deferred_jump tarvo_shell_crypto, OSSL_PROVIDER_available\n"
    "deferred_jump tarvo_shell_crypto, OSSL_PROVIDER_do_all\n"
    "deferred_jump tarvo_shell_crypto, OSSL_PROVIDER_get0_name\n"
    "deferred_jump tarvo_shell_crypto, RAND_bytes\n"
    "deferred_jump tarvo_shell_crypto, X509_STORE_add_cert\n"
    "deferred_jump tarvo_shell_crypto, X509_STORE_new\n"
    "deferred_jump tarvo_shell_crypto, X509_VERIFY_PARAM_set1_ip_asc\n"
    "deferred_jump tarvo_shell_crypto, X509_cmp_current_time\n"
    "deferred_jump tarvo_shell_crypto, X509_free\n"
    "deferred_jump tarvo_shell_crypto, X509_get0_notAfter\n"
    "deferred_jump tarvo_shell_crypto, X509_get0_notBefore\n"
    "deferred_jump tarvo_shell_crypto, X509_get0_reject_objects\n"
    "deferred_jump tarvo_shell_crypto, X509_get0_trust_objects\n"
    "deferred_jump tarvo_shell_crypto, X509_get_extended_key_usage\n"
    "deferred_jump tarvo_shell_crypto, X509_up_ref\n"
    "deferred_jump tarvo_shell_crypto, d2i_AutoPrivateKey\n"
    "deferred_jump tarvo_shell_crypto, d2i_PrivateKey\n"
    "deferred_jump tarvo_shell_crypto, d2i_X509\n"
    "deferred_jump tarvo_shell_crypto, d2i_X509_AUX\n"
);

#endif  // TARVO_DEFERRED_JUMPS
