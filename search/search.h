// The searches of the index manager, one header per family:
//
//   search/analyse.h   query analysis (AnalyseChaineRecherche, ExisteDansRECH)
//   search/motcle.h    the keyword search (RechercheMotCle)
//   search/fulltext.h  the full-text search (RechercheIntegrale)
//   search/libelle.h   label lookups (SearchLibelle, SearchListeLibelle)
//
// The COM object CQXIndexManager3 (module/) forwards its methods to them
// with its qx::manager::IndexManager. Conventions: search/analyse.h.
#pragma once

#include "search/analyse.h"
#include "search/fulltext.h"
#include "search/libelle.h"
#include "search/motcle.h"
