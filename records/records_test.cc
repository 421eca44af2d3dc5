/*
 * Checks the stored form and the behaviour of index entries and infos: encoding, order, matching,
 * element strings and archiving. Two round-trip helpers encode a record, decode it into an object
 * the caller supplies and check size, end position and truncation; the calling test then compares
 * the fields of that object with the values it put in. A third helper draws random pairs from a
 * generator the test passes in and checks that the comparison methods agree with the operators.
 * Random input comes from fixed seeds, so a failure repeats from run to run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records/codec.h"
#include "records/records.h"

namespace {

// Encodes info, checks the byte rules, then decodes into *back so that the caller can compare
// fields. ASSERT_* returns from this helper only: after a failed Init the calling test still runs
// its own checks, on a *back that was not properly filled.
template <typename T>
void ExpectInfoRoundTrip(const T& info, T* back) {
  std::string enc;
  info.Encode(&enc);
  ASSERT_FALSE(enc.empty());
  // An info may not begin with 0xFF, and an entry may not end with it (see ExpectEntryRoundTrip).
  // So where an info directly follows an entry, no run of 0xFF can form across the join, and
  // checking each record alone for three in a row covers the pair.
  EXPECT_NE(static_cast<BYTE>(enc[0]), 0xFF);
  EXPECT_EQ(enc.find("\xFF\xFF\xFF"), std::string::npos);
  EXPECT_LE(enc.size(), T::GetTailleMaxInfo());
  std::vector<BYTE> v(enc.begin(), enc.end());  // exact size: overreads show
  const BYTE* end = v.data() + v.size();
  ASSERT_TRUE(back->Init(v.data(), end));
  EXPECT_EQ(back->GetFinInfo(v.data(), end), end);
  // n is the length kept, from 0 (an empty range, whose data() may be null) to one byte short.
  // Both Init and GetFinInfo must refuse, since a reader that accepted a short record would take
  // its missing bytes from whatever follows.
  for (size_t n = 0; n < v.size(); ++n) {  // every truncation fails
    // Long records, in practice strings, are cut only at 0, 1, 2, half and size - 1 bytes; copying
    // each prefix of them would make the work grow with the square of the length.
    if (v.size() > 64 && n > 2 && n != v.size() / 2 && n + 1 != v.size()) continue;
    std::vector<BYTE> cut(v.begin(), v.begin() + static_cast<long>(n));
    T t;
    EXPECT_FALSE(t.Init(cut.data(), cut.data() + cut.size())) << n;
    EXPECT_EQ(t.GetFinInfo(cut.data(), cut.data() + cut.size()), nullptr) << n;
  }
}

// Counterpart of ExpectInfoRoundTrip for entries, which use InitRef and GetFinEntree. The 0xFF
// rule applies to the last byte here instead of the first, and only the cut by one byte is tried.
template <typename E>
void ExpectEntryRoundTrip(const E& entry, E* back) {
  std::string enc;
  entry.Encode(&enc);
  ASSERT_FALSE(enc.empty());
  EXPECT_NE(static_cast<BYTE>(enc.back()), 0xFF);
  EXPECT_EQ(enc.find("\xFF\xFF\xFF"), std::string::npos);
  EXPECT_LE(enc.size(), E::GetTailleMaxEntree());
  std::vector<BYTE> v(enc.begin(), enc.end());
  const BYTE* end = v.data() + v.size();
  ASSERT_TRUE(back->InitRef(v.data(), end));
  EXPECT_EQ(back->GetFinEntree(v.data(), end), end);
  std::vector<BYTE> cut(v.begin(), v.end() - 1);
  E t;
  EXPECT_FALSE(t.InitRef(cut.data(), cut.data() + cut.size()));
}

TEST(RecordEncoding, FixedRecordsRoundTripAtTheExtremes) {
  // Extremes of an unsigned 24-bit value, plus patterns whose bits fall differently once regrouped
  // by seven.
  const int32_t meds[] = {0, 1, 0xFF, 0xFFFF, 0xFFFFFF, 0x7F7F7F, 0x123456};
  const BYTE bytes[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
  for (int32_t a : meds) {
    for (BYTE b : bytes) {
      // The two identifiers are complements (a = 1 gives 0xFFFFFE), so they always differ and a
      // codec that swapped them would fail the checks below.
      CQXInfoArticle art(b, med(a), med(0xFFFFFF - a)), art2;
      ExpectInfoRoundTrip(art, &art2);
      EXPECT_EQ(art2.GetBase(), b);
      EXPECT_EQ(int32_t(art2.GetIDL()), a);
      EXPECT_EQ(int32_t(art2.GetIDContent()), 0xFFFFFF - a);

      // The attributes get ~b while world and category get b, so a mix-up between neighbouring
      // bytes shows up.
      CQXInfoSensPertinence sp(b, med(a), med(a), b, static_cast<BYTE>(~b), b), sp2;
      ExpectInfoRoundTrip(sp, &sp2);
      EXPECT_EQ(sp2.GetMonde(), b);
      EXPECT_EQ(sp2.GetAttributs(), static_cast<BYTE>(~b));
      EXPECT_EQ(sp2.GetCategorie(), b);

      CQXInfoSens s(b, med(a), med(a), b), s2;
      ExpectInfoRoundTrip(s, &s2);
      EXPECT_EQ(s2.GetMonde(), b);

      CQXInfoID id{med(a)}, id2;
      ExpectInfoRoundTrip(id, &id2);
      EXPECT_EQ(int32_t(id2.GetID()), a);

      CQXInfoNULL nul(b), nul2;
      ExpectInfoRoundTrip(nul, &nul2);
      EXPECT_EQ(nul2.GetValeur(), b);

      CQXEntreeID eid{med(a)}, eid2;
      ExpectEntryRoundTrip(eid, &eid2);
      EXPECT_TRUE(eid2 == eid);

      CQXEntreeBaseID bid(b, med(a)), bid2;
      ExpectEntryRoundTrip(bid, &bid2);
      EXPECT_TRUE(bid2 == bid);
    }
  }
  // Both bounds take all the values, so pairs with lo above hi are stored too: encoding must keep
  // the bounds as given, without sorting or rejecting them.
  const int32_t longs[] = {INT32_MIN, -1, 0, 1, 255, -256, INT32_MAX};
  for (int32_t lo : longs) {
    for (int32_t hi : longs) {
      CQXEntreeValeur v(lo, hi), v2;
      ExpectEntryRoundTrip(v, &v2);
      EXPECT_EQ(v2.GetBorneInf(), lo);
      EXPECT_EQ(v2.GetBorneSup(), hi);
    }
  }
}

// A sense and a sense with relevance are one stored form: either class
// reads a record written by the other, and finds the same end, so one index
// can be read with both (the sense reader drops the relevance, the other
// reads none as zero).
TEST(RecordEncoding, SensesAndSensesWithRelevanceReadEachOther) {
  CQXInfoSensPertinence full(3, med(70000), med(6000), 0x24, 0x1D, 7);
  CQXInfoSens plain(3, med(70000), med(6000), 0x24);
  std::string withRelevance, without;
  full.Encode(&withRelevance);
  plain.Encode(&without);
  ASSERT_EQ(withRelevance.size(), 12u);
  ASSERT_EQ(without.size(), 10u);
  // The sense is 8 bytes, or 64 bits: nine packed bytes carry 63 of them and the tenth carries the
  // last one above six padding bits. Hence nine bytes can be compared whole, and the tenth is
  // masked with 0x3F below.
  EXPECT_EQ(withRelevance.substr(0, 9), without.substr(0, 9)) << "the same sense bytes";
  // The layout of docs/records.md: the flag and R >> 11 in the padding,
  // then R's low bits (R = 0x1D07).
  EXPECT_EQ(static_cast<BYTE>(withRelevance[9]) & 0x3F, 0x07);
  // Worked through for R = 0x1D07: R >> 11 is 3, and 3 << 1 with the flag in the lowest bit gives
  // 0x07 in the padding. The low 11 bits, 0x507, are shifted left by 3 to fill two groups of
  // seven: 0x2838, which splits into 0x50 and 0x38. A plain sense leaves the padding zero.
  EXPECT_EQ(static_cast<BYTE>(without[9]) & 0x3F, 0x00);
  EXPECT_EQ(withRelevance.substr(10), std::string("\x50\x38"));
  for (const std::string& bytes : {withRelevance, without}) {
    // The following bytes must not be taken for relevance: the end has to come from the flag in
    // the tenth byte, not from the amount of data left.
    std::string padded = bytes + "\x01\x02\x03\x04";  // a next record follows
    const BYTE* p = reinterpret_cast<const BYTE*>(padded.data());
    const BYTE* end = p + padded.size();
    CQXInfoSens s;
    CQXInfoSensPertinence sp;
    ASSERT_TRUE(s.Init(p, end));
    ASSERT_TRUE(sp.Init(p, end));
    EXPECT_EQ(s.GetFinInfo(p, end), p + bytes.size());
    EXPECT_EQ(sp.GetFinInfo(p, end), p + bytes.size());
    // Neither is less than the other, which is equality in set order, whichever class wrote the
    // bytes.
    EXPECT_FALSE(s < plain || plain < s);
    EXPECT_EQ(s.GetMonde(), 0x24);
    EXPECT_EQ(int32_t(s.GetIDL()), 70000);
    const bool relevance = bytes.size() == 12;
    EXPECT_EQ(sp.GetAttributs(), relevance ? 0x1D : 0);
    EXPECT_EQ(sp.GetCategorie(), relevance ? 7 : 0);
  }
  // A relevance announced but cut short or damaged, or relevance bits in
  // the padding of a plain sense, fail both readers.
  std::string cut = withRelevance.substr(0, 11);
  // Each damaged copy breaks one rule: bad sets the high bit that packed bytes never use, spare
  // sets one of the three unused bits after the relevance, and padded sets a relevance bit without
  // the flag.
  std::string bad = withRelevance;
  bad[11] = static_cast<char>(0x80);
  std::string spare = withRelevance;
  spare[11] = static_cast<char>(spare[11] | 0x01);
  std::string padded = without;
  padded[9] = static_cast<char>(padded[9] | 0x04);
  for (const std::string& bytes : {cut, bad, spare, padded}) {
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
    CQXInfoSens s;
    CQXInfoSensPertinence sp;
    EXPECT_FALSE(s.Init(p, p + bytes.size()));
    EXPECT_FALSE(sp.Init(p, p + bytes.size()));
    EXPECT_EQ(s.GetFinInfo(p, p + bytes.size()), nullptr);
  }
}

TEST(RecordEncoding, PackedBytesRejectHighBitsAndPadding) {
  std::string enc;
  CQXInfoID(med(5)).Encode(&enc);  // 4 packed bytes, the last 4 bits padding
  std::vector<BYTE> v(enc.begin(), enc.end());
  v[3] |= 0x01;  // a padding bit
  CQXInfoID id;
  EXPECT_FALSE(id.Init(v.data(), v.data() + v.size()));
  // Restores the padding, so that the next refusal can only come from the high bit in the first
  // byte.
  v[3] &= 0xFE;
  v[0] = 0x80;
  EXPECT_FALSE(id.Init(v.data(), v.data() + v.size()));
  EXPECT_FALSE(id.Init(nullptr, nullptr));
}

// The quick validity check of packed bytes must say exactly what a full
// unpack says, for every field count the records use.
TEST(RecordEncoding, PackedCheckAgreesWithUnpack) {
  std::mt19937 rng(3);
  // These are counts of unpacked bytes. With 7 the 56 bits fill eight packed bytes exactly and
  // leave no padding to check; the other counts do leave some.
  for (size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{10}}) {
    const size_t packed = qx::records::PackedSize(n);
    for (int round = 0; round < 20000; ++round) {
      // Lengths run from 0 to packed + 1, so input that is too short, exact and one byte too long
      // all occur; for n = 3, packed is 4 and the lengths are 0 to 5.
      std::vector<BYTE> v(rng() % (packed + 2));
      for (BYTE& b : v) {
        unsigned r = rng();
        // Mostly sound bytes; some with the high bit; low bits often zero
        // so that padding is sometimes clean.
        b = static_cast<BYTE>((r % 8 == 0 ? 0x80 : 0) | ((r >> 3) & (r % 3 ? 0x70 : 0x7F)));
      }
      BYTE out[16], fixed[16];
      const BYTE* b = v.data();
      const bool unpacked = qx::records::Unpack7(b, b + v.size(), out, n);
      EXPECT_EQ(qx::records::Packed7Valide(b, b + v.size(), n), unpacked) << n << " " << v.size();
      // The unrolled form of each record class says and gives the same.
      bool same = false;
      // The size is a template argument and must be a constant, hence one case per count. same
      // starts false, so a count added to the list above without a case here fails instead of
      // passing unnoticed.
      switch (n) {
        case 1: same = qx::records::Unpack7Fixe<1>(b, b + v.size(), fixed) == unpacked; break;
        case 3: same = qx::records::Unpack7Fixe<3>(b, b + v.size(), fixed) == unpacked; break;
        case 4: same = qx::records::Unpack7Fixe<4>(b, b + v.size(), fixed) == unpacked; break;
        case 7: same = qx::records::Unpack7Fixe<7>(b, b + v.size(), fixed) == unpacked; break;
        case 8: same = qx::records::Unpack7Fixe<8>(b, b + v.size(), fixed) == unpacked; break;
        case 10: same = qx::records::Unpack7Fixe<10>(b, b + v.size(), fixed) == unpacked; break;
      }
      EXPECT_TRUE(same) << n << " " << v.size();
      // The buffers are compared only after success; they start uninitialised, and a refused input
      // need not have filled them.
      if (unpacked) {
        EXPECT_EQ(std::memcmp(out, fixed, n), 0) << n;
      }
    }
  }
  EXPECT_FALSE(qx::records::Packed7Valide(nullptr, nullptr, 3));
}

TEST(RecordEncoding, StringInfoKeepsPageRules) {
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)));
  texts.push_back("");
  // The longest text made only of 0xFF is the hard case for both the size bound and the rule
  // against three 0xFF in a row.
  texts.push_back(std::string(CQXInfoChaine::kLongueurMax, '\xFF'));
  // The explicit length keeps the count exact for a text holding a control byte, here the single
  // form of a label record.
  texts.push_back(std::string("7\x03Paris", 7));
  std::mt19937 rng(11);
  for (int n = 0; n < 500; ++n) {
    std::string t;
    size_t len = rng() % 400;
    // Two bytes in three are forced to 0xFF, so long runs are common.
    for (size_t i = 0; i < len; ++i) t.push_back(static_cast<char>((rng() % 3) ? 0xFF : rng() % 256));
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    CQXInfoChaine c(t), back;
    ExpectInfoRoundTrip(c, &back);
    EXPECT_EQ(back.GetChaine(), t);
  }
  // A text over the limit is cut by the constructor, not refused; the record then round-trips at
  // exactly kLongueurMax.
  CQXInfoChaine longer(std::string(CQXInfoChaine::kLongueurMax + 10, 'x')), back;
  ExpectInfoRoundTrip(longer, &back);
  EXPECT_EQ(back.GetChaine().size(), CQXInfoChaine::kLongueurMax);

  // A lone 0xFF inside the text, and a length above the limit, are damage.
  std::string bad1("\x00\x02" "a\xFF", 4), bad2("\x7F\x7F", 2);
  for (const std::string& b : {bad1, bad2}) {
    std::vector<BYTE> v(b.begin(), b.end());
    CQXInfoChaine c;
    EXPECT_FALSE(c.Init(v.data(), v.data() + v.size()));
  }
}

// Page bound: the dichotomy's minimal span 4 * (largest entry + largest info)
// must fit a signed 16-bit value for every entry and info pair in use.
TEST(RecordEncoding, LargestRecordsFitTheMinimalSpan) {
  const int entries[] = {CQXEntreeChaine::GetTailleMaxEntree(), CQXEntreeID::GetTailleMaxEntree(),
                         CQXEntreeValeur::GetTailleMaxEntree(), CQXEntreeBaseID::GetTailleMaxEntree()};
  const int infos[] = {CQXInfoArticle::GetTailleMaxInfo(), CQXInfoSens::GetTailleMaxInfo(),
                       CQXInfoSensPertinence::GetTailleMaxInfo(), CQXInfoID::GetTailleMaxInfo(),
                       CQXInfoChaine::GetTailleMaxInfo(), CQXInfoNULL::GetTailleMaxInfo()};
  // The bound means e + i may be at most 8191: 4 * 8191 is 32764, while 4 * 8192 is 32768 and no
  // longer fits. A larger string limit or a new record type has to stay within it.
  for (int e : entries)
    for (int i : infos) EXPECT_LE(4 * (e + i), 32767);
}

// CompareIDContent / CompareIDL positive means the first operand comes first
// in set order, and they describe the same order as < and >.
template <typename T, typename Make>
void ExpectComparisonsAgreeWithOrder(Make make) {
  std::mt19937 rng(3);
  for (int n = 0; n < 3000; ++n) {
    T a = make(rng), b = make(rng);
    int c = a.CompareIDContent(b);
    int d = a.CompareIDL(b);
    // Swapping the operands must flip the sign and keep the size, so returning 1 one way and -2
    // the other would fail.
    EXPECT_EQ(c, -b.CompareIDContent(a));
    if (c > 0) { EXPECT_TRUE(a < b); }
    if (c < 0) { EXPECT_TRUE(a > b); }
    if (c == 0 && d > 0) { EXPECT_TRUE(a < b); }
    if (c == 0 && d < 0) { EXPECT_TRUE(a > b); }
    // Only >= 0 can be asked, because the order may be decided by a later field when the contents
    // tie. It also makes the base count: with bases 1 and 2, the first operand comes first even if
    // its content is larger, so c must not be negative.
    if (a < b) { EXPECT_GE(c, 0); }
    EXPECT_EQ(a <= b, !(b < a));
    EXPECT_FALSE(a < b && b < a);
    int e = a.EstMeilleur(b);
    EXPECT_TRUE(e == -1 || e == 0 || e == 1);
    short l = a.CompareLibelle(b);
    EXPECT_TRUE(l == -1 || l == 0 || l == 1);
  }
}

TEST(InfoComparisons, ConventionsHoldForEveryType) {
  // Four values per field make ties frequent, which the c == 0 branches need. The order in which
  // constructor arguments are evaluated is unspecified, so compilers may assign the draws to
  // different fields; the checked properties do not depend on that.
  auto small = [](std::mt19937& r) { return static_cast<int32_t>(r() % 4); };
  ExpectComparisonsAgreeWithOrder<CQXInfoArticle>([&](std::mt19937& r) {
    return CQXInfoArticle(static_cast<BYTE>(small(r)), med(small(r)), med(small(r)));
  });
  ExpectComparisonsAgreeWithOrder<CQXInfoSens>([&](std::mt19937& r) {
    return CQXInfoSens(static_cast<BYTE>(small(r)), med(small(r)), med(small(r)), static_cast<BYTE>(small(r)));
  });
  ExpectComparisonsAgreeWithOrder<CQXInfoSensPertinence>([&](std::mt19937& r) {
    return CQXInfoSensPertinence(static_cast<BYTE>(small(r)), med(small(r)), med(small(r)),
                                 static_cast<BYTE>(small(r)), static_cast<BYTE>(r() % 32), 0);
  });
  ExpectComparisonsAgreeWithOrder<CQXInfoID>([&](std::mt19937& r) { return CQXInfoID(med(small(r))); });
}

TEST(InfoComparisons, SetOrderIsBaseThenContentThenArticle) {
  // (base, IDL, content) in ascending set order.
  const CQXInfoArticle ordered[] = {
      {1, med(9), med(1)}, {1, med(2), med(5)}, {1, med(3), med(5)}, {2, med(1), med(0)}, {2, med(1), med(7)},
  };
  const size_t n = sizeof ordered / sizeof ordered[0];
  // Comparing all pairs against i < j also covers i == j, where an element must not be less than
  // itself. The first two rows show content outranking the article: content 1 with IDL 9 comes
  // before content 5 with IDL 2.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
  // Relevance markers never split a sense.
  CQXInfoSensPertinence a(1, med(2), med(3), 1, 0, 0), b = a;
  b.ForcePertinence(true, true);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

TEST(InfoComparisons, BestOfAndLabelRules) {
  CQXInfoSensPertinence whole(1, med(5), med(9), 1, 0, 0);
  CQXInfoSensPertinence word = whole, form = whole, formOfWord = whole;
  word.ForcePertinence(false, true);
  form.ForcePertinence(true, false);
  formOfWord.ForcePertinence(true, true);
  // 1 means the receiver is better, -1 the argument. The four ranks run whole, word, form, then
  // form of word; CompareLibelle has the opposite sense, with 1 for the looser match.
  EXPECT_EQ(whole.EstMeilleur(word), 1);
  EXPECT_EQ(word.EstMeilleur(form), 1);
  EXPECT_EQ(formOfWord.EstMeilleur(form), -1);
  EXPECT_EQ(form.EstMeilleur(form), 0);
  EXPECT_EQ(form.CompareLibelle(whole), 1);   // matched less closely
  EXPECT_EQ(whole.CompareLibelle(form), -1);
  // Different articles of one content: the first in set order is better.
  CQXInfoSensPertinence other(1, med(7), med(9), 1, 0, 0);
  // The article decides before the markers do: IDL 5 beats IDL 7 although it carries both markers
  // and the other carries none.
  EXPECT_EQ(formOfWord.EstMeilleur(other), 1);
  EXPECT_EQ(CQXInfoArticle(1, med(7), med(9)).EstMeilleur(CQXInfoArticle(1, med(5), med(9))), -1);
}

TEST(InfoBehaviour, WorldLocutionAndProximity) {
  CQXInfoSens s(1, med(1), med(1), 0x05);
  // A zero mask accepts any world; otherwise one shared bit is enough. 0x05 & 0x04 is non-zero,
  // 0x05 & 0x02 is zero.
  EXPECT_TRUE(s.CompareMonde(0));
  EXPECT_TRUE(s.CompareMonde(0x04));
  EXPECT_FALSE(s.CompareMonde(0x02));
  EXPECT_TRUE(CQXInfoSensPertinence(1, med(1), med(1), 1, CQXInfoSensPertinence::kAttrLocution, 0).EstLocution());
  EXPECT_FALSE(CQXInfoSensPertinence(1, med(1), med(1), 1, 0, 0).EstLocution());

  // Full-text occurrences: the IDL field is the word position.
  CQXInfoArticle at10(3, med(10), med(42)), at14(3, med(14), med(42)), elsewhere(3, med(11), med(43));
  // The distance limit is inclusive and works in both directions: 14 - 10 = 4 passes with 4 and
  // fails with 3. A different content fails however close the positions are.
  EXPECT_TRUE(at10.EstPresDe(at14, med(4)));
  EXPECT_TRUE(at14.EstPresDe(at10, med(4)));
  EXPECT_FALSE(at10.EstPresDe(at14, med(3)));
  EXPECT_FALSE(at10.EstPresDe(elsewhere, med(100)));
}

TEST(InfoElements, ElementStrings) {
  std::string s;
  struct Case {
    std::string got;
    std::string want;
  };
  std::vector<Case> cases;
  // s is reused throughout, so each call has to replace its contents rather than append. The
  // boolean becomes the last column, as 1 or 0.
  CQXInfoArticle(6, med(12), med(34)).GetQXResult(true, &s);
  cases.push_back({s, "12|12|34|0|6|1"});
  // In the full-text form the content identifier also fills the text and IDL columns, since the
  // IDL field holds a word position there; the number passed in becomes the last column.
  CQXInfoArticle(6, med(12), med(34)).GetQXResultFT(200, &s);
  cases.push_back({s, "34|34|34|0|6|200"});
  // The world goes into the flag word from bit 20 up: 3 << 20 is 3145728.
  CQXInfoSens(2, med(7), med(8), 0x03).GetQXResult(false, &s);
  cases.push_back({s, "7|7|8|3145728|2|0"});
  CQXInfoSensPertinence sp(2, med(7), med(8), 0x01,
                           CQXInfoSensPertinence::kAttrLocution | CQXInfoSensPertinence::kAttrFeminin, 5);
  sp.ForcePertinence(true, false);
  sp.GetQXResult(true, &s);
  cases.push_back({s, "7|7|8|1114885|2|1"});  // 0x100000 | 0x10000 | 0x200 | 0x100 | 5
  CQXInfoID(med(0xFFFFFF)).GetQXResult(true, &s);
  cases.push_back({s, "16777215|16777215|16777215|0|0|1"});
  // A bar in the text would be read as a column separator, so it becomes a slash; an empty text is
  // written as "-", and a long one is cut at 255 characters.
  CQXInfoChaine("a|b").GetQXResult(false, &s);
  cases.push_back({s, "a/b|0|0|0|0|0"});
  CQXInfoChaine("").GetQXResult(true, &s);
  cases.push_back({s, "-|0|0|0|0|1"});
  CQXInfoChaine(std::string(300, 'z')).GetQXResult(true, &s);
  cases.push_back({s, std::string(255, 'z') + "|0|0|0|0|1"});
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  // The name filters read these bits of the flag word.
  CQXInfoSensPertinence name(1, med(1), med(1), 0, CQXInfoSensPertinence::kAttrDeux, 9);
  EXPECT_EQ(name.GetMotFlags() & 0x20000u, 0x20000u);
  EXPECT_EQ(name.GetMotFlags() & 0xFFu, 9u);
  EXPECT_EQ(name.GetMotFlags() & 0x10100u, 0u);
}

TEST(EntryMatching, ValueRangesAndIdentifiers) {
  struct Case {
    int32_t lo, hi, v;
    bool answers;
  } cases[] = {
      {1900, 1950, 1900, true}, {1900, 1950, 1950, true}, {1900, 1950, 1920, true},
      {1900, 1950, 1899, false}, {1900, 1950, 1951, false}, {1789, 1789, 1789, true},
      {-50, -10, -20, true},    {10, 5, 7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CQXEntreeValeur(c.lo, c.hi) == CQXEntreeValeur(c.v, c.v), c.answers) << c.lo << ".." << c.hi;

  EXPECT_TRUE(CQXEntreeBaseID(1, med(5)) < CQXEntreeBaseID(2, med(1)));
  EXPECT_TRUE(CQXEntreeBaseID(2, med(1)) > CQXEntreeBaseID(1, med(5)));
  EXPECT_FALSE(CQXEntreeBaseID(1, med(5)) == CQXEntreeBaseID(2, med(5)));
  // 0xFFFFFF must sort as a large unsigned value; read as signed 24-bit it would be -1 and come
  // before 3.
  EXPECT_TRUE(CQXEntreeID(med(3)) < CQXEntreeID(med(0xFFFFFF)));
  EXPECT_TRUE(CQXEntreeID(med(3)).EstConforme());
}

TEST(EntryArchive, FixedEntriesRoundTripAndFailCleanly) {
  qx::engine::ArchiveWriter w;
  w << CQXEntreeID(med(0xFFFFFF)) << CQXEntreeBaseID(255, med(7)) << CQXEntreeValeur(-1, 1);
  qx::engine::ArchiveReader r(w.bytes().data(), w.size());
  CQXEntreeID a;
  CQXEntreeBaseID b;
  CQXEntreeValeur c;
  // Values are read back in the order they were written; AtEnd then shows that the reads consumed
  // exactly what the writes produced.
  r >> a >> b >> c;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(int32_t(a.GetID()), 0xFFFFFF);
  EXPECT_EQ(b.GetBase(), 255);
  EXPECT_EQ(c.GetBorneInf(), -1);

  std::string damaged = w.bytes();
  damaged[0] = static_cast<char>(0xFF);
  qx::engine::ArchiveReader r2(damaged.data(), damaged.size());
  // d starts at 9 so that the last check can tell that a failed read leaves the target untouched.
  CQXEntreeID d(med(9));
  r2 >> d;
  EXPECT_FALSE(r2.ok());
  EXPECT_EQ(int32_t(d.GetID()), 9);
}

}  // namespace
