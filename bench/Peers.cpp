/*
 * Wraps the codecs of OpenSSL, GLib, GMime and libcurl as Peer entries that can be timed beside
 * ours and compared with our result. PeersFor picks them by workload id and hands the input length
 * to those that need an output buffer, which is then allocated once, outside the timed calls.
 * Buffers, contexts and handles are held by shared_ptr in the run lambdas, so they live as long as
 * any copy of the Peer. A buffer is sized for one input length, so a Peer must not be run on a
 * longer input than it was made for.
 */
#include "bench/Peers.h"

#include <curl/curl.h>
#include <glib.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <memory>

namespace bench {
namespace {

using Buffer = std::shared_ptr<std::vector<unsigned char>>;

// Shared ownership lets the lambdas be copied, as std::function requires. Copies of one Peer write
// to the same buffer, so they must not run at the same time.
Buffer NewBuffer(std::size_t size) { return std::make_shared<std::vector<unsigned char>>(size); }

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Timed runs pass null and so skip this copy; only the checking run pays for it.
void Keep(std::string* keep, const void* bytes, std::size_t length) {
  if (keep != nullptr) keep->assign(static_cast<const char*>(bytes), length);
}

// -- OpenSSL ------------------------------------------------------------------------

Peer OpenSslEncodeBlock(std::size_t inputLength) {
  // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes after the text: 64 bytes need 4 * 22 + 1 = 89. The returned length leaves the NUL out.
  Buffer out = NewBuffer(4 * ((inputLength + 2) / 3) + 1);
  return {"OpenSSL", "OpenSSL EVP_EncodeBlock", "", true, [out](std::string_view in, std::string* keep) {
            const int length = EVP_EncodeBlock(out->data(), Bytes(in), static_cast<int>(in.size()));
            Keep(keep, out->data(), static_cast<std::size_t>(length));
          }};
}

// Our CR LF lines from EVP_EncodeBlock: one call per 57-byte line, the breaks written
// between (and after the last line when it is full).
Peer OpenSslEncodeBlockLines(std::size_t inputLength) {
  // Adds two bytes of CR LF for each full line to the plain base64 size: 114 bytes make two lines
  // of 78, and with the closing NUL 157 bytes.
  Buffer out = NewBuffer(4 * ((inputLength + 2) / 3) + 2 * (inputLength / 57) + 1);
  return {"OpenSSL", "OpenSSL EVP_EncodeBlock per line", "a call a line, CR LF added", true,
          [out](std::string_view in, std::string* keep) {
            unsigned char* next = out->data();
            std::size_t done = 0;
            // 57 bytes are 19 whole groups, which give 76 characters and no padding inside the
            // text. The NUL that each call writes lands where the CR goes next, so it never stays
            // in the result.
            for (; done + 57 <= in.size(); done += 57) {
              next += EVP_EncodeBlock(next, Bytes(in) + done, 57);
              *next++ = '\r';
              *next++ = '\n';
            }
            // The tail of 1 to 56 bytes is the one call that may end in padding, and it gets no
            // line break.
            if (done < in.size()) next += EVP_EncodeBlock(next, Bytes(in) + done, static_cast<int>(in.size() - done));
            Keep(keep, out->data(), static_cast<std::size_t>(next - out->data()));
          }};
}

// EVP_DecodeBlock turns padding into zero bytes and counts them. The 88 characters that encode 64
// bytes come out as 66, which is why this peer isn't held to our result.
Peer OpenSslDecodeBlock(std::size_t inputLength) {
  Buffer out = NewBuffer(inputLength / 4 * 3 + 3);
  return {"OpenSSL", "OpenSSL EVP_DecodeBlock", "strict: no breaks; pads give 0s", false,
          [out](std::string_view in, std::string* keep) {
            // A negative length reports malformed input, and is stored as an empty result.
            const int length = EVP_DecodeBlock(out->data(), Bytes(in), static_cast<int>(in.size()));
            Keep(keep, out->data(), static_cast<std::size_t>(length < 0 ? 0 : length));
          }};
}

Peer OpenSslDecodeUpdate(std::size_t inputLength) {
  Buffer out = NewBuffer(inputLength / 4 * 3 + 80);
  // The context is made once and freed with the last copy of the lambda, so its allocation isn't
  // timed.
  std::shared_ptr<EVP_ENCODE_CTX> context(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  return {"OpenSSL", "OpenSSL EVP_DecodeUpdate", "strict: skips only white space", true,
          [out, context](std::string_view in, std::string* keep) {
            // Clears what the previous call left in the shared context, so that each run decodes a
            // new stream.
            EVP_DecodeInit(context.get());
            int length = 0;
            int last = 0;
            EVP_DecodeUpdate(context.get(), out->data(), &length, Bytes(in), static_cast<int>(in.size()));
            // The final step continues right behind what the update wrote, so the result is the
            // sum of both lengths.
            EVP_DecodeFinal(context.get(), out->data() + length, &last);
            Keep(keep, out->data(), static_cast<std::size_t>(length + last));
          }};
}

// -- GLib ---------------------------------------------------------------------------

Peer GLibEncode(std::size_t inputLength, bool breakLines) {
  // GLib's documented room for an encoding, then the room for line breaks on top. For 64 bytes
  // that is (21 + 1) * 4 + 4 = 92, and with 92 / 76 + 1 more, 94. The larger size is used in both
  // modes.
  const std::size_t room = (inputLength / 3 + 1) * 4 + 4;
  Buffer out = NewBuffer(room + room / 76 + 1);
  return {"GLib", breakLines ? "GLib g_base64_encode_step (break_lines)" : "GLib g_base64_encode_step",
          breakLines ? "LF breaks only" : "", !breakLines, [out, breakLines](std::string_view in, std::string* keep) {
            // These two carry an unfinished group of bytes from the step to the close, and must
            // start at zero for every new text.
            gint state = 0;
            gint save = 0;
            auto* text = reinterpret_cast<gchar*>(out->data());
            gsize length = g_base64_encode_step(Bytes(in), in.size(), breakLines, text, &state, &save);
            // The step holds back the last one or two bytes of an incomplete group; the close
            // writes them with their padding, and a last LF when lines are broken.
            length += g_base64_encode_close(breakLines, text + length, &state, &save);
            Keep(keep, text, length);
          }};
}

Peer GLibDecode(std::size_t inputLength) {
  Buffer out = NewBuffer(inputLength / 4 * 3 + 3);
  return {"GLib", "GLib g_base64_decode_step", "", true, [out](std::string_view in, std::string* keep) {
            gint state = 0;
            guint save = 0;
            // Characters outside the base64 alphabet are skipped, so the same call serves both
            // unbroken and CR LF input.
            const gsize length = g_base64_decode_step(in.data(), in.size(), out->data(), &state, &save);
            Keep(keep, out->data(), length);
          }};
}

Peer GLibEscape() {
  return {"GLib", "GLib g_uri_escape_bytes", "keeps ~", false, [](std::string_view in, std::string* keep) {
            // With null for the extra allowed characters, only the unreserved ones stay as they
            // are. A NUL byte becomes %00, so the result can be copied as a C string.
            gchar* escaped = g_uri_escape_bytes(Bytes(in), in.size(), nullptr);
            if (keep != nullptr) keep->assign(escaped);
            g_free(escaped);
          }};
}

Peer GLibUnescape() {
  return {"GLib", "GLib g_uri_unescape_bytes", "strict: malformed escapes fail", true,
          [](std::string_view in, std::string* keep) {
            GBytes* bytes = g_uri_unescape_bytes(in.data(), static_cast<gssize>(in.size()), nullptr, nullptr);
            // A malformed escape gives null, and then the string in keep stays as the caller
            // passed it.
            if (bytes == nullptr) return;
            gsize length = 0;
            // The data belongs to the GBytes, so it has to be copied before the unref.
            const void* data = g_bytes_get_data(bytes, &length);
            Keep(keep, data, length);
            g_bytes_unref(bytes);
          }};
}

// -- GMime --------------------------------------------------------------------------

Peer GMimeBase64Encode(std::size_t inputLength) {
  // GMime's macro gives the worst-case size, with the line breaks it adds itself.
  Buffer out = NewBuffer(GMIME_BASE64_ENCODE_LEN(inputLength));
  return {"GMime", "GMime g_mime_encoding_base64_encode_close", "LF breaks only", false,
          [out](std::string_view in, std::string* keep) {
            int state = 0;
            guint32 save = 0;
            const std::size_t length =
                g_mime_encoding_base64_encode_close(Bytes(in), in.size(), out->data(), &state, &save);
            Keep(keep, out->data(), length);
          }};
}

Peer GMimeBase64Decode(std::size_t inputLength) {
  Buffer out = NewBuffer(inputLength / 4 * 3 + 3);
  return {"GMime", "GMime g_mime_encoding_base64_decode_step", "", true, [out](std::string_view in, std::string* keep) {
            int state = 0;
            guint32 save = 0;
            const std::size_t length =
                g_mime_encoding_base64_decode_step(Bytes(in), in.size(), out->data(), &state, &save);
            Keep(keep, out->data(), length);
          }};
}

Peer GMimeQuotedEncode(std::size_t inputLength) {
  Buffer out = NewBuffer(GMIME_QP_ENCODE_LEN(inputLength));
  return {"GMime", "GMime g_mime_encoding_quoted_encode_close", "LF line ends, '.' kept", false,
          [out](std::string_view in, std::string* keep) {
            // GMime's quoted-printable encoder takes -1 as its fresh state, where its decoder
            // takes 0.
            int state = -1;
            guint32 save = 0;
            const std::size_t length =
                g_mime_encoding_quoted_encode_close(Bytes(in), in.size(), out->data(), &state, &save);
            Keep(keep, out->data(), length);
          }};
}

Peer GMimeQuotedDecode(std::size_t inputLength) {
  // Decoding turns a three-character escape into one byte and never lengthens the text, so the
  // input's length is enough.
  Buffer out = NewBuffer(inputLength + 3);
  return {"GMime", "GMime g_mime_encoding_quoted_decode_step", "", true, [out](std::string_view in, std::string* keep) {
            int state = 0;
            guint32 save = 0;
            const std::size_t length =
                g_mime_encoding_quoted_decode_step(Bytes(in), in.size(), out->data(), &state, &save);
            Keep(keep, out->data(), length);
          }};
}

// -- libcurl ------------------------------------------------------------------------

std::shared_ptr<CURL> CurlHandle() { return {curl_easy_init(), curl_easy_cleanup}; }

// The handle is made once here and reused, which keeps curl_easy_init out of the timing. The
// escaped text is allocated by libcurl on each call and must go back through curl_free.
Peer CurlEscape() {
  std::shared_ptr<CURL> handle = CurlHandle();
  return {"libcurl", "libcurl curl_easy_escape", "keeps ~", false, [handle](std::string_view in, std::string* keep) {
            char* escaped = curl_easy_escape(handle.get(), in.data(), static_cast<int>(in.size()));
            if (keep != nullptr && escaped != nullptr) keep->assign(escaped);
            curl_free(escaped);
          }};
}

Peer CurlUnescape() {
  std::shared_ptr<CURL> handle = CurlHandle();
  return {"libcurl", "libcurl curl_easy_unescape", "malformed escapes copied", true,
          [handle](std::string_view in, std::string* keep) {
            int length = 0;
            // The length comes back separately because the decoded bytes may contain NULs.
            char* bytes = curl_easy_unescape(handle.get(), in.data(), static_cast<int>(in.size()), &length);
            if (bytes != nullptr) Keep(keep, bytes, static_cast<std::size_t>(length));
            curl_free(bytes);
          }};
}

}  // namespace

// Ids are matched whole, so a renamed or new workload without a branch here simply gets no peers.
std::vector<Peer> PeersFor(const Workload& w) {
  const std::size_t n = w.input.size();
  if (w.id == "enc-b64-lw0" || w.id == "enc-b64-64B") {
    return {OpenSslEncodeBlock(n), GLibEncode(n, false), GMimeBase64Encode(n)};
  }
  // The wrapped workload needs CR LF every 76 characters, so the one-call OpenSSL encoder gives
  // way to the line-by-line one.
  if (w.id == "enc-b64-lw76") return {OpenSslEncodeBlockLines(n), GLibEncode(n, true), GMimeBase64Encode(n)};
  if (w.id == "dec-b64-unbroken" || w.id == "dec-b64-88B") {
    return {OpenSslDecodeBlock(n), OpenSslDecodeUpdate(n), GLibDecode(n), GMimeBase64Decode(n)};
  }
  // EVP_DecodeBlock is left out here because it doesn't accept the line breaks.
  if (w.id == "dec-b64-crlf76") return {OpenSslDecodeUpdate(n), GLibDecode(n), GMimeBase64Decode(n)};
  if (w.id == "enc-qp" || w.id == "enc-qp-64B") return {GMimeQuotedEncode(n)};
  if (w.id == "dec-qp" || w.id == "dec-qp-70B") return {GMimeQuotedDecode(n)};
  if (w.id == "enc-url" || w.id == "enc-url-32B") return {GLibEscape(), CurlEscape()};
  if (w.id == "dec-url") return {GLibUnescape(), CurlUnescape()};
  return {};
}

}  // namespace bench
