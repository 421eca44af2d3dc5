/*
 * Checks the query converter and the word cutter, mostly through tables of UTF-8 requests and the
 * results wanted for them. Analyse converts a request to ANSI, runs it through a new converter and
 * flattens the results into strings, which Check compares with the table row. Two further tests
 * reuse one converter across calls: one shows that Init drops earlier results, the other feeds it
 * random bytes and checks rules instead of exact results. The last table is for MotsDuTexte, which
 * shares the letter classes and the elision list but knows no operators or stop words.
 */
#include "records/convert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// Rows fill this by position, so the field order matters. "arc de triomphe" gives "arc/triomphe/",
// "3", "00" and the pivot. "/" can end each word because the converter lets none into a word, and
// one digit per code is enough because the codes run from 0 to 6.
struct Analysis {
  std::string words;      // UTF-8, each word followed by "/"
  std::string operators;  // one digit per code
  std::string values;     // one digit per code
  std::string pivot;      // UTF-8
};

// The size checks here run for every table row. They are EXPECT and not ASSERT because ASSERT
// returns without a value, which a function returning Analysis cannot do.
Analysis Analyse(const std::string& utf8, const std::string& langue = "") {
  CQXConvertEntree c(langue);
  c.Init(qx::text::Utf8ToAnsi(utf8).c_str());
  std::vector<std::string> words;
  std::vector<WORD> ops, values;
  c.MotsNonVidesEtOperateurs(&words, &ops, &values);
  EXPECT_EQ(c.NbMot(), static_cast<int>(words.size()));
  // The empty case is split off because size() is unsigned: 0 - 1 would wrap to a huge count.
  EXPECT_EQ(ops.size(), words.empty() ? 0u : words.size() - 1);
  EXPECT_EQ(values.size(), words.size());
  Analysis a;
  for (const auto& w : words) a.words += qx::text::AnsiToUtf8(w) + "/";
  for (WORD o : ops) a.operators += std::to_string(o);
  for (WORD v : values) a.values += std::to_string(v);
  a.pivot = qx::text::AnsiToUtf8(c.Expression());
  return a;
}

struct Case {
  const char* request;
  Analysis want;
};

void Check(const Case& c) {
  // All rows fail at the same few lines, so the trace is what tells which request went wrong.
  SCOPED_TRACE(c.request);
  Analysis got = Analyse(c.request);
  EXPECT_EQ(got.words, c.want.words);
  EXPECT_EQ(got.operators, c.want.operators);
  EXPECT_EQ(got.values, c.want.values);
  EXPECT_EQ(got.pivot, c.want.pivot);
}

// "jusqu'à l'aube" loses "jusqu'" and leaves "à", a stop word, so only "aube" counts. The pivot
// takes its first word without the elision but later ones as typed, hence "Arc de Triomphe de
// l'Étoile". "aujourd" and "presqu" are not in the elision list, so those words stay whole.
TEST(ConvertEntree, WordsElisionsAndStopWords) {
  const Case cases[] = {
      {"chevaux", {"chevaux/", "", "0", "chevaux"}},
      {"  Les   chevaux  ", {"chevaux/", "", "0", "chevaux"}},
      {"l'État", {"État/", "", "0", "État"}},
      {"L’ÉTAT", {"ÉTAT/", "", "0", "ÉTAT"}},
      {"l' arc", {"arc/", "", "0", "arc"}},
      {"arc de triomphe", {"arc/triomphe/", "3", "00", "arc de triomphe"}},
      {"l'Arc de Triomphe de l'Étoile",
       {"Arc/Triomphe/Étoile/", "33", "000", "Arc de Triomphe de l'Étoile"}},
      {"pomme d'Adam", {"pomme/Adam/", "3", "00", "pomme d'Adam"}},
      {"jusqu'à l'aube", {"aube/", "", "0", "aube"}},
      {"lorsqu'il pleut", {"pleut/", "", "0", "pleut"}},
      {"qu'est-ce", {"est-ce/", "", "0", "est-ce"}},
      {"aujourd'hui", {"aujourd'hui/", "", "0", "aujourd'hui"}},
      {"presqu'île", {"presqu'île/", "", "0", "presqu'île"}},
      {"arc-en-ciel", {"arc-en-ciel/", "", "0", "arc-en-ciel"}},
      {"Saint-Exupéry, le Petit Prince.",
       {"Saint-Exupéry/Petit/Prince/", "33", "000", "Saint-Exupéry le Petit Prince"}},
      {"le la les de du des un une à au aux en", {"", "", "", ""}},
      {"", {"", "", "", ""}},
      {"l'", {"", "", "", ""}},
      {"son et lumière", {"son/lumière/", "3", "00", "son et lumière"}},
  };
  for (const Case& c : cases) Check(c);
}

// In "chat et/ou chien" three operators follow one another (3, 4, 4) and the last wins, while the
// pivot keeps only the two typed as words. Operators before the first word or after the last have
// nothing to join and are dropped. "où" folds to "ou" and so acts as an operator; a hyphen
// followed by a blank is no sign, which leaves the default 3.
TEST(ConvertEntree, OperatorsAsWordsAndSigns) {
  const Case cases[] = {
      {"chat chien", {"chat/chien/", "3", "00", "chat chien"}},
      {"chat et chien", {"chat/chien/", "3", "00", "chat et chien"}},
      {"chat ET chien", {"chat/chien/", "3", "00", "chat ET chien"}},
      {"chat ou chien", {"chat/chien/", "4", "00", "chat ou chien"}},
      {"chat où chien", {"chat/chien/", "4", "00", "chat où chien"}},
      {"chat sauf chien", {"chat/chien/", "5", "00", "chat sauf chien"}},
      {"chat SAUF chien", {"chat/chien/", "5", "00", "chat SAUF chien"}},
      {"Paris près de Versailles", {"Paris/Versailles/", "6", "00", "Paris près de Versailles"}},
      {"Paris PRES DE Versailles", {"Paris/Versailles/", "6", "00", "Paris PRES DE Versailles"}},
      {"port près du phare", {"port/phare/", "6", "00", "port près du phare"}},
      {"Paris près d'Orléans", {"Paris/Orléans/", "6", "00", "Paris près d'Orléans"}},
      {"près", {"près/", "", "0", "près"}},
      {"chat + chien", {"chat/chien/", "3", "00", "chat chien"}},
      {"chat & chien", {"chat/chien/", "3", "00", "chat chien"}},
      {"chat | chien", {"chat/chien/", "4", "00", "chat chien"}},
      {"chat/chien", {"chat/chien/", "4", "00", "chat chien"}},
      {"chat -chien", {"chat/chien/", "5", "00", "chat chien"}},
      {"chat ~ chien", {"chat/chien/", "6", "00", "chat chien"}},
      {"chat et/ou chien", {"chat/chien/", "4", "00", "chat et ou chien"}},
      {"chat - chien", {"chat/chien/", "3", "00", "chat chien"}},
      {"et chat ou", {"chat/", "", "0", "chat"}},
      {"guerre et paix ou mort", {"guerre/paix/mort/", "34", "000", "guerre et paix ou mort"}},
      {"chat sauf le chien", {"chat/chien/", "5", "00", "chat sauf le chien"}},
  };
  for (const Case& c : cases) Check(c);
}

// Quoting bypasses the later classes: "et" is no operator and "1789" has value 0, not 1. An
// unclosed quote runs to the end of the request.
TEST(ConvertEntree, QuotedPhrasesAreOneWord) {
  const Case cases[] = {
      {"\"et\"", {"et/", "", "0", "et"}},
      {"chat \"et\" chien", {"chat/et/chien/", "33", "000", "chat et chien"}},
      {"«  arc de  triomphe »", {"arc de triomphe/", "", "0", "arc de triomphe"}},
      {"\"a/b|c\" ou d", {"a b c/d/", "4", "00", "a b c ou d"}},
      {"\"1789\"", {"1789/", "", "0", "1789"}},
      {"\"\"", {"", "", "", ""}},
      {"\"non fermé", {"non fermé/", "", "0", "non fermé"}},
  };
  for (const Case& c : cases) Check(c);
}

// A number has at most nine digits, so the eleven-digit one is a plain word. "IIIIe" adds up to 4,
// but 4 is written "IV", so the numeral is refused and two words remain.
TEST(ConvertEntree, NumbersAndDates) {
  const Case cases[] = {
      {"1789", {"1789/", "", "1", "1789"}},
      {"révolution 1789", {"révolution/1789/", "3", "01", "révolution 1789"}},
      {"en 1789", {"1789/", "", "1", "1789"}},
      {"A380", {"A380/", "", "0", "A380"}},
      {"12345678901", {"12345678901/", "", "0", "12345678901"}},
      {"XVIIe siècle", {"XVIIe siècle/", "", "2", "XVIIe siècle"}},
      {"17e siècle", {"XVIIe siècle/", "", "2", "XVIIe siècle"}},
      {"17ème siecle", {"XVIIe siècle/", "", "2", "XVIIe siècle"}},
      {"le xviie siècle", {"XVIIe siècle/", "", "2", "XVIIe siècle"}},
      {"1er siècle", {"Ier siècle/", "", "2", "Ier siècle"}},
      {"IIIe millénaire", {"IIIe millénaire/", "", "3", "IIIe millénaire"}},
      {"peinture du XVIe siècle", {"peinture/XVIe siècle/", "3", "02", "peinture du XVIe siècle"}},
      {"XVIe arrondissement", {"XVIe/arrondissement/", "3", "00", "XVIe arrondissement"}},
      {"ce siècle", {"siècle/", "", "0", "siècle"}},
      {"IIIIe siècle", {"IIIIe/siècle/", "3", "00", "IIIIe siècle"}},
  };
  for (const Case& c : cases) Check(c);
}

// A star counts as a word character, but a token made only of stars is dropped.
TEST(ConvertEntree, PatternsKeepTheirStar) {
  const Case cases[] = {
      {"*tion", {"*tion/", "", "0", "*tion"}},
      {"*tion et *ment", {"*tion/*ment/", "3", "00", "*tion et *ment"}},
      {"révolu*", {"révolu*/", "", "0", "révolu*"}},
      {"* chat", {"chat/", "", "0", "chat"}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConvertEntree, InitReplacesTheEarlierAnalysis) {
  CQXConvertEntree c("FRANCAIS");
  EXPECT_TRUE(c.Init("chat et chien"));
  EXPECT_FALSE(c.Init("le la"));
  EXPECT_EQ(c.NbMot(), 0);
  EXPECT_EQ(c.Expression(), "");
  EXPECT_FALSE(c.Init(nullptr));
  EXPECT_EQ(c.GetLangue(), "FRANCAIS");
  // The old content shows that the vector is replaced even when there are no words to copy.
  std::vector<std::string> words{"old"};
  c.MotsNonVidesEtOperateurs(&words, nullptr, nullptr);
  EXPECT_TRUE(words.empty());
}

// Whatever is typed, the words can travel in the analysis strings: none is
// empty or blank-edged or holds "/" or "|", and the counts agree.
TEST(ConvertEntree, AnyBytesGiveWordsTheStringsCanCarry) {
  // The fixed seed gives the same requests on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Converted first so that each character is one byte and can be picked by index.
  const std::string alphabet = qx::text::Utf8ToAnsi("ab é'’-*\"«/|+&~0123456789 lde") + "\x01\xFF";
  CQXConvertEntree c;
  for (int round = 0; round < 3000; ++round) {
    std::string request;
    int len = static_cast<int>(rng() % 40);
    // Odd rounds draw from bytes 1 to 255, even ones from the alphabet. Zero is left out because
    // it would end the C string early.
    for (int k = 0; k < len; ++k)
      request.push_back(round % 2 ? static_cast<char>(1 + rng() % 255)
                                  : alphabet[rng() % alphabet.size()]);
    c.Init(request.c_str());
    std::vector<std::string> words;
    std::vector<WORD> ops, values;
    c.MotsNonVidesEtOperateurs(&words, &ops, &values);
    ASSERT_EQ(ops.size(), words.empty() ? 0u : words.size() - 1) << request;
    ASSERT_EQ(values.size(), words.size());
    ASSERT_EQ(words.empty(), c.Expression().empty()) << request;
    for (const std::string& w : words) {
      ASSERT_FALSE(w.empty()) << request;
      ASSERT_EQ(w.find_first_of("/|"), std::string::npos) << request;
      ASSERT_NE(w.front(), ' ') << request;
      ASSERT_NE(w.back(), ' ') << request;
    }
    // A 0 here would mean that an absent operator had not been turned into "and".
    for (WORD o : ops) ASSERT_TRUE(o >= 3 && o <= 6);
    for (WORD v : values) ASSERT_LE(v, 3);
  }
}

}  // namespace

// The words of a text: the same table as the sample generator's test
// (tools/sample/make_sample_test.py), whose words the full-text indexes
// hold.
TEST(MotsDuTexte, WordsAreCutAsARequestIs) {
  // The underscore is no word character, so "x86_64" gives two words. "l'" before a blank is empty
  // once its elision is cut and adds no word.
  const struct {
    const char* text;
    const char* words;  // UTF-8, each followed by "/"
  } cases[] = {
      {"L'État, l'arc-en-ciel", "État/arc-en-ciel/"},
      {"aujourd'hui qu'il jusqu'à", "aujourd'hui/il/à/"},
      {"l' arc", "arc/"},
      {"Jones' fils", "Jones/fils/"},
      {"gzip(1) -- zcat --force x86_64", "gzip/1/zcat/force/x86/64/"},
      {"œuvre, Ÿ et µ ; a – b", "œuvre/Ÿ/et/µ/a/b/"},
      {"de la", "de/la/"},
      {"*tion \"cote\" l’été", "tion/cote/été/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const std::string& w : MotsDuTexte(qx::text::Utf8ToAnsi(c.text)))
      got += qx::text::AnsiToUtf8(w) + "/";
    EXPECT_EQ(got, c.words) << c.text;
  }
}
