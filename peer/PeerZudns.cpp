/*
 * Answers one encrypted query per call: handle() takes the text out of the form body, decrypts and
 * records it, checks its MD5 signature and returns the scripted reply encrypted with the same key.
 * encrypt() and decrypt() mirror each other, going through zero fill, AES-128-ECB and base64 one
 * way and back the other. The scripted reply and the recorded requests are shared under mutex_,
 * which handle() holds only while it records and copies.
 */
#include "peer/PeerZudns.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

namespace quenda::peer {

namespace {

// The cipher reads exactly 16 key bytes: a longer key is cut there and a shorter one is filled up
// with zero bytes.
std::array<unsigned char, 16> keyBytes(const std::string& key) {
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < key.size() && i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(key[i]);
    }
    return bytes;
}

std::optional<std::string> ecb(const std::string& input, const std::string& key, bool encrypt) {
    // With the cipher's padding off only whole 16-byte blocks can be processed, so other lengths
    // are refused here.
    if (input.size() % 16 != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const auto k = keyBytes(key);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k.data(), nullptr,
                                  encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Callers fill with zeros themselves. With padding left on, OpenSSL would add a block of its
    // own when encrypting and expect one when decrypting.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block more than the input as room for the cipher's output; the resize below cuts it to
    // what was written.
    std::string out(input.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                           &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends: 16 bytes need 4 * 6 + 1 = 25, and the resize to n leaves 24.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> unbase64(const std::string& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as decoded zero bytes: 24 characters ending in "==" give
    // 18, and taking off one per '=' leaves the real 16.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;  // padding
    out.resize(size);
    return out;
}

}  // namespace

std::string PeerZudns::encrypt(const std::string& plain, const std::string& key) {
    std::string filled = plain;
    // Rounds up to whole blocks: 17 bytes become 32, while 16 stay 16 and an empty text stays
    // empty, with no extra block.
    filled.resize((plain.size() + 15) / 16 * 16, '\0');
    return base64(ecb(filled, key, true).value_or(""));
}

std::optional<std::string> PeerZudns::decrypt(const std::string& text, const std::string& key) {
    const auto cipher = unbase64(text);
    if (!cipher)
        return std::nullopt;
    auto plain = ecb(*cipher, key, false);
    if (!plain)
        return std::nullopt;
    // The cipher text does not carry the plain length, so the fill is recognised by its zeros
    // alone.
    while (!plain->empty() && plain->back() == '\0')
        plain->pop_back();
    return plain;
}

std::string PeerZudns::md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

void PeerZudns::setReply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

std::vector<std::string> PeerZudns::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t PeerZudns::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::pair<int, std::string> PeerZudns::handle(const std::string& formBody) {
    std::string encoded = formBody.rfind("p=", 0) == 0 ? formBody.substr(2) : formBody;
    // A bare '+' means a space in a form body, so base64's '+' arrives escaped. This is the only
    // escape undone; '/' and '=' must come as they are.
    for (size_t at = encoded.find("%2B"); at != std::string::npos; at = encoded.find("%2B", at)) {
        encoded.replace(at, 3, "+");
    }
    const auto plain = decrypt(encoded, aesKey_);
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // A request that cannot be decrypted is recorded as empty text, so the count still matches
        // the calls.
        requests_.push_back(plain.value_or(""));
        reply = reply_;
    }
    // A raw body goes out before the signature is looked at, so it also answers requests that
    // cannot be decrypted.
    if (reply.rawBody)
        return {reply.httpStatus, *reply.rawBody};
    // Parsing without exceptions: empty or broken text gives a discarded value, which is no
    // object, and so ends as a bad signature.
    const auto request = nlohmann::json::parse(plain.value_or(""), nullptr, false);
    bool signedWell = false;
    if (request.is_object()) {
        auto text = [&](const char* key) {
            const auto found = request.find(key);
            // A missing field, or one that is not a string, counts as empty text in the signature.
            return found != request.end() && found->is_string() ? found->get<std::string>() : "";
        };
        signedWell = text("sign") ==
                     md5Hex(text("name") + text("device") + text("cli_type") + text("cli_time"));
    }
    // A bad signature changes the body alone: code 400 stands in the encrypted JSON, while the
    // HTTP status stays the scripted one.
    const std::string answer = signedWell ? reply.json : R"({"code":400})";
    return {reply.httpStatus, encrypt(answer, aesKey_)};
}

}  // namespace quenda::peer
