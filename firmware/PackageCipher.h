#pragma once

#include <QByteArray>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One AES-256-CBC decryption context keyed from a passphrase. Set up once, then used for whole buffers (decrypt) or
// piece by piece (begin, update, finish), freed with the object. Never holds or reports the passphrase beyond the
// key derivation.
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

    // Piecewise form of decrypt, for a read that hands the plain bytes on as they come. begin starts afresh with the
    // key and IV (false without a set-up context). update decrypts size bytes of in into out, which must have room
    // for size + 16 bytes (the last whole block is held back until the next call or finish); it returns the bytes
    // written, or -1. finish writes the plain bytes of the last block (at most 16) and returns their count, 0 when
    // its padding is not valid or the cipher text was not a whole number of blocks.
    bool begin();
    int update(const unsigned char *in, int size, unsigned char *out);
    int finish(unsigned char *out);

    bool isReady() const { return context != nullptr; }

private:
    EVP_CIPHER_CTX *context = nullptr;
};
