// CQXConvertEntree: the query converter. It turns a typed French request
// (Windows-1252) into the content words that the indexes are searched for,
// the operator codes typed between them, one value code per word, and the
// pivot expression (the whole request as one normalised phrase, the form a
// multi-word keyword entry such as "arc de triomphe" is stored in).
// The rules, with examples, are in docs/query-language.md; the stop words
// in docs/stop-words.md.
//
// Operator codes (between two consecutive words): 3 and, 4 or, 5 except,
// 6 near. Value codes (one per word): 0 plain word, 1 number, 2 century,
// 3 millennium.
//
// A plain value class: no resources, copyable, no exceptions. Not
// thread-safe (one object per analysis).
#pragma once

#include <qx/com.h>

#include <string>
#include <vector>

// The words of a text (Windows-1252), cut as the converter cuts the words
// of a request: letters and digits, a hyphen between two of them and an
// apostrophe inside a word kept (written "-" and "'"), an elided article
// cut ("l'État" gives "État"), trailing apostrophes dropped. Nothing else is
// recognised: quotes, signs and "*" separate words, and stop words,
// operator words and numbers are words like the others. The words of the
// full-text indexes (docs/sample.md), in text order.
QX_API std::vector<std::string> MotsDuTexte(const std::string& text);

class QX_API CQXConvertEntree {
 public:
  enum : WORD { kEt = 3, kOu = 4, kSauf = 5, kPresDe = 6 };
  enum : WORD { kMot = 0, kNombre = 1, kSiecle = 2, kMillenaire = 3 };

  // `langue` is the LANGUAGE setting, or "" for the plain searches. Every
  // language is analysed with the French rules (the encyclopedia is
  // French); the value is kept for GetLangue.
  explicit CQXConvertEntree(const std::string& langue = std::string());

  // Analyses `requete` (null reads as ""), replacing any earlier analysis.
  // True when the request holds at least one content word.
  bool Init(const char* requete);

  // Number of content words of the last analysis.
  int NbMot() const { return static_cast<int>(mots_.size()); }

  // The content words in order; one operator code between each two
  // consecutive words (operators->size() == max(0, words->size() - 1));
  // one value code per word. Each out vector is replaced; a null pointer
  // is skipped.
  void MotsNonVidesEtOperateurs(std::vector<std::string>* mots, std::vector<WORD>* operateurs,
                                std::vector<WORD>* valeurs) const;

  // The pivot expression: the request from its first content word to its
  // last, stop words, operator words and inner elisions kept, signs and
  // quotes removed, spacing normalised; a leading "*" of the request is
  // kept. Empty when the request holds no content word.
  const std::string& Expression() const { return expression_; }

  const std::string& GetLangue() const { return langue_; }

 private:
  std::string langue_;
  std::string expression_;
  std::vector<std::string> mots_;
  std::vector<WORD> operateurs_;
  std::vector<WORD> valeurs_;
};
