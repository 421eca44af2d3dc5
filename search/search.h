// The searches of the index manager, one header per family:
//
//   search/analyse.h     query analysis (AnalyseChaineRecherche, ExisteDansRECH)
//   search/motcle.h      the keyword search (RechercheMotCle)
//   search/libelle.h     label lookups (SearchLibelle, SearchListeLibelle)
//   search/plain.h       plain searches (Search, SearchTertiaire, SearchInBase...)
//   search/motsclefs.h   keyword paging (SearchKeyword, SearchKeyword2...)
//   search/secondaire.h  identifier lookups (SearchSecondaire, GetIndexFromIDL...)
//   search/flux.h        data streams (LoadDataStream)
//
// The COM object CQXIndexManager3 (module/) forwards its methods to them
// with its qx::manager::IndexManager. Conventions: search/analyse.h.
#pragma once

#include "search/analyse.h"
#include "search/flux.h"
#include "search/libelle.h"
#include "search/motcle.h"
#include "search/motsclefs.h"
#include "search/plain.h"
#include "search/secondaire.h"
