// The searches of the index manager, one header per family:
//
//   search/analyse.h     query analysis (AnalyseChaineRecherche, ExisteDansRECH)
//   search/motcle.h      the keyword search (RechercheMotCle)
//   search/fulltext.h    the full-text search (RechercheIntegrale)
//   search/libelle.h     label lookups (SearchLibelle, SearchListeLibelle)
//   search/plain.h       plain searches (Search, SearchTertiaire, SearchInBase...)
//   search/motsclefs.h   keyword paging (SearchKeyword, SearchKeyword2...)
//   search/secondaire.h  identifier lookups (SearchSecondaire, GetIndexFromIDL...)
//   search/flux.h        data streams (LoadDataStream)
//   search/thematique.h  thematic and atlas searches (RechercheThematique, RechercheAtlas)
//   search/chrono.h      dates and the chronology (EstUneDate, RechercheChrono)
//   search/noms.h        names and keyword combinations (RechercheName, Init5,
//                        ChargeKWCombi, LibereKWCombi, SearchExisteCombi, SearchInterCombi)
//   search/adresse.h     words by letter positions, beginning and ending
//                        (SearchByPosition, SearchByDebFin)
//   search/graphie.h     spellings and definitions (SearchGraphie, SearchDefGraphie)
//
// The COM object CQXIndexManager3 (module/) forwards its methods to them
// with its qx::manager::IndexManager. Conventions: search/analyse.h.
#pragma once

#include "search/adresse.h"
#include "search/analyse.h"
#include "search/chrono.h"
#include "search/flux.h"
#include "search/fulltext.h"
#include "search/graphie.h"
#include "search/libelle.h"
#include "search/motcle.h"
#include "search/motsclefs.h"
#include "search/noms.h"
#include "search/plain.h"
#include "search/secondaire.h"
#include "search/thematique.h"
