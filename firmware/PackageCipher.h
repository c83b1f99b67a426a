#pragma once

#include <QByteArray>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One AES-256-CBC decryption context keyed from a passphrase. Set up once, used for one buffer, freed with the
// object. Never holds or reports the passphrase beyond the key derivation.
class PackageCipher
{
public:
    PackageCipher() = default;
    ~PackageCipher();
    PackageCipher(const PackageCipher &) = delete;
    PackageCipher &operator=(const PackageCipher &) = delete;

    // Derives the 32-byte key and 16-byte IV with EVP_BytesToKey (AES-256-CBC, SHA-1, the given salt or none, the
    // given iteration count) and sets up the decryption. An empty passphrase is refused: a passphrase that was never
    // configured must not quietly become the key of "".
    bool initFromPassphrase(const QByteArray &passphrase, const unsigned char *salt, int count);

    // Decrypts all of in into out (PKCS#7 padding). A final block that does not end in valid padding contributes no
    // bytes; whatever the update step produced is kept. Without a set-up context out is empty.
    void decrypt(const QByteArray &in, QByteArray &out);

    bool isReady() const { return context != nullptr; }

private:
    EVP_CIPHER_CTX *context = nullptr;
};
