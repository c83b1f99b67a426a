/*
 * Turns a passphrase into a keyed decryption context and runs cipher text through it. A successful
 * initFromPassphrase must come first; until then decrypt gives empty output and the piecewise
 * calls report failure or zero bytes. decrypt is built from begin, update and finish on the same
 * context, so calling it in the middle of a piecewise read would restart that read.
 */
#include "PackageCipher.h"

#include <openssl/evp.h>

#include <climits>

PackageCipher::~PackageCipher()
{
    if (context)
        EVP_CIPHER_CTX_free(context);
}

bool PackageCipher::initFromPassphrase(const QByteArray &passphrase, const unsigned char *salt, int count)
{
    // A second call is refused while a context exists, so a set-up object keeps its first key.
    if (context || passphrase.isEmpty() || count < 1)
        return false;
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    const int keyLength = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt,
                                         reinterpret_cast<const unsigned char *>(passphrase.constData()),
                                         passphrase.size(), count, key, iv);
    bool ok = keyLength == 32;
    if (ok) {
        context = EVP_CIPHER_CTX_new();
        ok = context && EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv) == 1;
        if (!ok && context) {
            EVP_CIPHER_CTX_free(context);
            context = nullptr;
        }
    }
    // The key material lives on only inside the context.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok;
}

bool PackageCipher::begin()
{
    // Null arguments keep the cipher and key and put the chaining back to the original IV, so one
    // context can serve many buffers.
    return context && EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nullptr) == 1;
}

int PackageCipher::update(const unsigned char *in, int size, unsigned char *out)
{
    int written = 0;
    if (!context || size < 0 || EVP_DecryptUpdate(context, out, &written, in, size) != 1)
        return -1;
    return written;
}

int PackageCipher::finish(unsigned char *out)
{
    int written = 0;
    if (!context || EVP_DecryptFinal_ex(context, out, &written) != 1)
        return 0; // bad padding or a partial block: the later steps judge what the update steps produced
    return written;
}

void PackageCipher::decrypt(const QByteArray &in, QByteArray &out)
{
    out.clear();
    // One block of room for what the final step writes; QByteArray sizes stay below INT_MAX - 16.
    if (!context || in.size() > INT_MAX - 32)
        return;
    out.resize(in.size() + 16);
    if (!begin()) {
        out.clear();
        return;
    }
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    const int updateLength = update(reinterpret_cast<const unsigned char *>(in.constData()), in.size(), dst);
    if (updateLength < 0) {
        out.clear();
        return;
    }
    // The size shrinks to what was really written: 32 bytes in give 16 from update, and a last
    // block holding 5 plain bytes makes 21.
    out.resize(updateLength + finish(dst + updateLength));
}
