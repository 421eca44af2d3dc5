// Dispatch from the class names of index sources ("chaine", "senspertinence",
// ...) to the record classes, for the builder and the inspection tools.
#pragma once

#include <string>

#include "records/records.h"

namespace qx::builder {

// Calls fn.template operator()<E, I>() for the entry and info classes named;
// *known is false (and nothing is called) for a name that is not one of
// entries: chaine id valeur baseid; infos: article sens senspertinence id
// chaine null.
template <class Fn>
bool WithClasses(const std::string& entry, const std::string& info, Fn&& fn, bool* known) {
  auto withInfo = [&]<class E>() -> bool {
    *known = true;
    if (info == "article") return fn.template operator()<E, CQXInfoArticle>();
    if (info == "sens") return fn.template operator()<E, CQXInfoSens>();
    if (info == "senspertinence") return fn.template operator()<E, CQXInfoSensPertinence>();
    if (info == "id") return fn.template operator()<E, CQXInfoID>();
    if (info == "chaine") return fn.template operator()<E, CQXInfoChaine>();
    if (info == "null") return fn.template operator()<E, CQXInfoNULL>();
    *known = false;
    return false;
  };
  *known = false;
  if (entry == "chaine") return withInfo.template operator()<CQXEntreeChaine>();
  if (entry == "id") return withInfo.template operator()<CQXEntreeID>();
  if (entry == "valeur") return withInfo.template operator()<CQXEntreeValeur>();
  if (entry == "baseid") return withInfo.template operator()<CQXEntreeBaseID>();
  return false;
}

}  // namespace qx::builder
