// The result-set algorithms compiled for the record library's info types:
// each operation only for the types that use it (table in ensresultat.h).
#include "results/ensresultat.h"

#include "records/records.h"
#include "results/ensresultat_impl.h"

#define QX_SET(T) CQXEnsResultat<T>
#define QX_NEW(T) std::unique_ptr<CQXEnsResultat<T>>

// The union operations need no more of T than copying and the operators < and >. The last line
// carries its own semicolon, so the uses below have none.
#define QX_UNION_OPS(T)                                                       \
  template void Cumul<T>(const QX_SET(T)&, QX_SET(T)&);                       \
  template QX_NEW(T) Ou<T>(const QX_SET(T)&, const QX_SET(T)&);               \
  template QX_NEW(T) OuMultiEnsemble<T>(const CQXListeEns<T>&);

// Instantiating compiles the bodies, so T must also offer CompareIDContent, CompareIDL,
// EstMeilleur, EstPresDe and GetQXResult.
#define QX_CONTENT_OPS(T)                                                     \
  template QX_NEW(T) Et<T>(const QX_SET(T)&, const QX_SET(T)&);               \
  template QX_NEW(T) Sauf<T>(const QX_SET(T)&, const QX_SET(T)&);             \
  template QX_NEW(T) Pres_De<T>(const QX_SET(T)&, const QX_SET(T)&, const med&); \
  template CQXEnsResultatPtr<T> OperationLogiqueMultiEnsemble<T>(             \
      const CQXListeEns<T>&, const std::vector<WORD>&, uint32_t);             \
  template void QX_SET(T)::FormateResultats(std::vector<std::string>*) const;

QX_UNION_OPS(CQXInfoArticle)
QX_UNION_OPS(CQXInfoSens)
QX_UNION_OPS(CQXInfoSensPertinence)
QX_UNION_OPS(CQXInfoID)
QX_UNION_OPS(CQXInfoChaine)

QX_CONTENT_OPS(CQXInfoArticle)
QX_CONTENT_OPS(CQXInfoSens)
QX_CONTENT_OPS(CQXInfoSensPertinence)
QX_CONTENT_OPS(CQXInfoID)

template QX_NEW(CQXInfoArticle) EtAbs<CQXInfoArticle>(const QX_SET(CQXInfoArticle)&, const QX_SET(CQXInfoArticle)&);
template QX_NEW(CQXInfoSensPertinence) EtAbs<CQXInfoSensPertinence>(const QX_SET(CQXInfoSensPertinence)&,
                                                                    const QX_SET(CQXInfoSensPertinence)&);
template CQXEnsResultatPtr<CQXInfoArticle> EtMultiEnsemble<CQXInfoArticle>(const CQXListeEns<CQXInfoArticle>&);

// Members are instantiated one by one. Instantiating the whole class would compile every member
// for each type, and so demand CompareMonde or GetQXResultFT from all of them.
template void QX_SET(CQXInfoArticle)::Affine();
template void QX_SET(CQXInfoSens)::Affine();
template void QX_SET(CQXInfoSensPertinence)::Affine();
template void QX_SET(CQXInfoID)::Affine();
template void QX_SET(CQXInfoSens)::FiltreMonde(BYTE);
template void QX_SET(CQXInfoSensPertinence)::FiltreMonde(BYTE);
template void QX_SET(CQXInfoArticle)::SupprimeDoublonsIDL();
template void QX_SET(CQXInfoSensPertinence)::SupprimeDoublonsIDL();
// This pair works together: CompteOccurrences leaves the run length in the flag, and
// FormateResultatsFT passes that flag on unchanged. A run of 3 is formatted with 3, where
// FormateResultats would pass just true.
template void QX_SET(CQXInfoArticle)::CompteOccurrences();
template void QX_SET(CQXInfoArticle)::FormateResultatsFT(std::vector<std::string>*) const;

// Only the output type is named; the two input types are deduced. Comparisons use the order of
// CQXInfoSens, and of two equal senses b's is copied only if its flag is greater.
std::unique_ptr<CQXEnsResultat<CQXInfoSens>> OuInfoSensHetero(const CQXEnsResultat<CQXInfoSens>& a,
                                                              const CQXEnsResultat<CQXInfoSensPertinence>& b) {
  return qx::results::detail::Union<CQXInfoSens>(a, b);
}
