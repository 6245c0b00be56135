// SipHash-1-3 against values computed by CPython, whose bytes hash is
// SipHash-1-3 (sys.hash_info.algorithm == 'siphash13', cutoff 0).
#include "shared/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "seams.h"

namespace larkspur {
namespace {

// The message of length n: bytes (37 * i + 200) mod 256 for i in 0..n-1, so
// that every tail length and bytes above 0x7F are covered.
std::string message(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((i * 37 + 200) % 256);
  return out;
}

// hash(message(n)) & (2**64 - 1) for n = 1..64, printed by
//
//   PYTHONHASHSEED=<seed> python3.14 -c 'for n in range(1, 65):
//       print(hex(hash(bytes((i*37+200)%256 for i in range(n))) & (2**64-1)))'
//
// PYTHONHASHSEED=0 gives the all-zero key. Any other seed fills the 128-bit
// key bytewise, little-endian halves, with CPython's generator
// x = x * 214013 + 2531011 (mod 2**32), byte = (x >> 16) & 0xff; seed 12345
// gives k0 = 0x25556dc46dc3dca0, k1 = 0xfc3ee4dbd06f6c90, two different
// halves, so a swap of k0 and k1 shows. (CPython hashes the empty string to
// 0 without SipHash, so there is no value for n = 0.)
constexpr std::uint64_t zero_key_hashes[64] = {
    0xacc5b14672913377ULL, 0xff7ea7a54ba84fd5ULL, 0xc2cb16f592a34ac5ULL, 0x71a4a3db1e14b96eULL,
    0x2c17aa3163677eb0ULL, 0x9a394b0813c724fdULL, 0xad6467c423dffd50ULL, 0x338500592f5c8f3eULL,
    0xb2ebbe9fcffdd5cdULL, 0xaf4e884163414e02ULL, 0x2432042041b77e99ULL, 0xddeea182645fba28ULL,
    0x2ca6b4f8a2f16f05ULL, 0x47d386660fb2f01cULL, 0x04826bd4919e4793ULL, 0x389a5c475bceabb7ULL,
    0xd34e675f43ff367eULL, 0x9ceaef01c733af71ULL, 0x86cdbb56b1f3efd3ULL, 0xd31f2dd1c11727eeULL,
    0x936901ae679116d9ULL, 0xb84cad702ef85cb4ULL, 0x39bb9a1db9f7aac2ULL, 0xc5d6988e4bb78739ULL,
    0x463178db5c474bc6ULL, 0xacc8c46ca743c467ULL, 0x9633adf0948690ddULL, 0x864d183491e5933cULL,
    0x9e96509e75b4afaeULL, 0xe3faaadad7aadd35ULL, 0x00f67cbec9305cbeULL, 0xc0c75cc9fa247c50ULL,
    0xc43c31d54c3d0dd3ULL, 0xdad1303cde82b17dULL, 0xc00c6d1396d4f8dfULL, 0xbf38cabc34e334acULL,
    0x3015b6cdeabea3e6ULL, 0x8120b93b0179f384ULL, 0x6d672767acc35ea6ULL, 0xe376ce448a8a542cULL,
    0x830017a9d57a8191ULL, 0x03777e97420eb216ULL, 0xb8deeeb7b5209ac7ULL, 0x6a50dbf3b795aff8ULL,
    0x35eccc0976e258aaULL, 0xeddb4a244391d708ULL, 0xf228ef0cb4cca2deULL, 0x151132f52db952eeULL,
    0xea289033b8c8885dULL, 0x5db8e89bdaa4dcafULL, 0x860ddb94b39a66c1ULL, 0x01a6f4ab921cd634ULL,
    0x210adf646c431e16ULL, 0x0da344ca592fa496ULL, 0xd4bd626d4931d86dULL, 0x14b7d399ff0618f0ULL,
    0xa46f27cf2fe12c0eULL, 0xd0b00cc251fec459ULL, 0x548e6114a54c5553ULL, 0x363c501b8156e25fULL,
    0xa4247583da78cb4fULL, 0x7b2d2b093a086c3fULL, 0x1eb1f60d4dcfe520ULL, 0xd74c681b75643dc2ULL,
};

constexpr std::uint64_t seed_12345_hashes[64] = {
    0xde6e5118435f8701ULL, 0x434355e9cf12305fULL, 0x6e7f5fcb0e52d456ULL, 0x60cbc51e483a0732ULL,
    0x929de1c7e88d586aULL, 0x269677dd890613c0ULL, 0x91bd226150e76e55ULL, 0x43b0f10a4115fa10ULL,
    0xefd0b1267972646eULL, 0x73b9a9de73f603e3ULL, 0xd371e7dca4f9b46cULL, 0x14bbf50964603612ULL,
    0x8111e790488a8800ULL, 0xf4713e8c4d7773eeULL, 0xf1b18ab7a6b26560ULL, 0x87ea8b059dd590deULL,
    0x8d5546748dbec396ULL, 0x8d53a25ccd7c966fULL, 0x9bd208b7018271beULL, 0x65e629efaf0c2d71ULL,
    0xa7d2b30f27628d00ULL, 0xebf88010fbd3469fULL, 0x2aba1059312e9975ULL, 0xc8672b2e81752d99ULL,
    0xac3ed87b412af37cULL, 0xbb7f6df5e5ffe386ULL, 0x686dd902a2603963ULL, 0x740519c04f2d16fdULL,
    0x1261d2344daf28f7ULL, 0x4409d6c14b05c6b6ULL, 0x8b5a8a325697cd74ULL, 0x37cdd0b0bef602e9ULL,
    0xec235a08521e0dfbULL, 0x476eb25f24751115ULL, 0xf25db2c0550b9f4dULL, 0xfb68b1fdaf785aa8ULL,
    0xfa991aeee180a5edULL, 0x1e5ef3feffa46d0cULL, 0x42fb9b6b4069382dULL, 0x2b4bdbdd36d24247ULL,
    0x33dff96fb8147209ULL, 0x730aa7173dcf9917ULL, 0x314adbe977f05090ULL, 0xde8df998273a51fcULL,
    0x1413a4a8e7166c57ULL, 0x9f050d73c765b5a1ULL, 0xe48abab9fe45c379ULL, 0xaeda31e85d85c37dULL,
    0x586a4f91a106cbb0ULL, 0xffbaf2417c645752ULL, 0xc123efea1d052a41ULL, 0xa4d96c2fcde8b204ULL,
    0x05caea1fb671232dULL, 0x0272bafa201f6580ULL, 0x280e7ac1c07840f6ULL, 0x9b48c66698dc5113ULL,
    0x8cbbae5a88414f1bULL, 0x325726491e7ff0adULL, 0xa41ed6e5b7b607abULL, 0xbf98d2b61ea799a6ULL,
    0x279eaf07377a8da2ULL, 0xd7b90986f9b1a468ULL, 0xa944f201dc058396ULL, 0x1b9c72ff51dc14faULL,
};

TEST(Siphash13, MatchesCPythonWithTheZeroKey) {
  for (std::size_t n = 1; n <= 64; ++n) {
    EXPECT_EQ(siphash13(HashKey{0, 0}, message(n)), zero_key_hashes[n - 1]) << "length " << n;
  }
}

TEST(Siphash13, MatchesCPythonWithARandomKey) {
  const HashKey key{0x25556dc46dc3dca0ULL, 0xfc3ee4dbd06f6c90ULL};
  for (std::size_t n = 1; n <= 64; ++n) {
    EXPECT_EQ(siphash13(key, message(n)), seed_12345_hashes[n - 1]) << "length " << n;
  }
}

TEST(Siphash13, ReadsOnlyTheGivenBytes) {
  const std::string longer = message(20);
  const HashKey key{1, 2};
  EXPECT_EQ(siphash13(key, std::string_view(longer).substr(0, 13)), siphash13(key, message(13)));
  EXPECT_NE(siphash13(key, ""), siphash13(key, std::string_view("\0", 1)));
}

// An index keeps the start of its key, and tells the key from it.
TEST(Siphash13, StartGivesBackItsKey) {
  for (const HashKey key : {HashKey{0, 0}, HashKey{0x0123456789abcdefULL, ~0ULL}}) {
    const HashKey back = key_of(sip_start(key));
    EXPECT_EQ(back.k0, key.k0);
    EXPECT_EQ(back.k1, key.k1);
  }
}

}  // namespace
}  // namespace larkspur
