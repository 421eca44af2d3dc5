#!/usr/bin/env bash
# The main job, on a fresh machine: builds a Release tree, makes the sample
# encyclopedia from Debian's French packages, configures an installation in a
# registry file inside the build tree (never the user's own), registers the
# modules, delivers the index files, starts a manager (the merge shows its
# gauge), then runs a few typed requests. A second run starts the
# installation afresh and works the same.
set -euo pipefail
cd "$(dirname "$0")/.."
QX_WITH_SAMPLE=1 bash tools/setup-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qxindex QXZipUnzip QXIndex3 qxindex_manpage

q="$PWD/build/release/bin/qxindex"
export QX_REGISTRY="$PWD/build/release/demo-registry.reg"
root='SOFTWARE\Dorvale\Encyclopedie'  # the default root of qxindex search
sample=build/release/sample
work=build/release/demo

"$q" register
bash tools/sample/make-sample.sh "$sample" "$q"

# A fresh installation: index, delivery and data folders; the gauge bitmaps.
rm -rf "$work"
"$q" setup --root "$root" --index "$work/index" --deliveries "$work/livraison" \
  --data "$work/data" --gui "$sample/gui"
cp "$sample/Bases.txt" "$work/data/"
cp "$sample"/delivered/* "$work/livraison/"
echo
echo "== Démarrage : installation des index livrés et fusion du catalogue"
echo "   (l'échantillon n'a pas de base MEDICAL : le gestionnaire le signale, la fusion continue)"
"$q" load --root "$root"

search() {
  local heading="$1"
  shift
  echo
  echo "== $heading"
  echo "\$ qxindex search $(printf '"%s" ' "$@")"
  "$q" search "$@"
}
search "Accents : « ecole » sans accent trouve « école »" ecole --limit 5
search "Accents : « cote » sans accent trouve aussi côte, côté, coté" cote --limit 8
search "Accents : « côte » accentué ne trouve que côte" côte --limit 8
search "Formes canoniques : « chevaux » trouve « cheval »" chevaux
search "Une locution" "pomme de terre"
search "Un nombre : l'année 1990 (index VALEUR)" 1990 --limit 12
search "Opérateur et" "France et région" --limit 8
search "Opérateur ou" "Belgique ou Suisse" --limit 8
search "Opérateur sauf" "cheval sauf hongre"
search "Opérateur près de" "fichier près de compresser" --limit 8
search "Un seul monde : « langue » dans le monde 4 (la langue) seulement" langue --world 4 --limit 5
search "Une requête sans réponse" "xylophonique"
search "Texte intégral : chaque mot des articles, le nombre d'occurrences par article" \
  compresser --integrale --limit 5
search "Texte intégral, fin de mot : « *tion » trouve station, nation, option…" "*tion" \
  --integrale --limit 5
search "Texte intégral, près de : « archive » à 5 mots au plus de « fichier »" \
  "fichier près de archive" --integrale --limit 5
search "Une faute de frappe : des mots proches de la liste de mots sont proposés" "chevl"

run() {
  local heading="$1"
  shift
  echo
  echo "== $heading"
  echo "\$ qxindex $(printf '"%s" ' "$@")"
  "$q" "$@"
}
run "Recherche dans un index : les articles dont le libellé commence par « cheval »" list ARTICLES 'cheval*'
run "Recherche dans un index : « pomme » comme mot entier (§), et « terre »" list ARTICLES '§pomme ET *terre'
run "Bornes de l'index VALEUR : les plages dont 1990 est une borne exacte (¤)" list VALEUR '1990¤' --tertiary --limit 5
run "Mots-clés dans l'ordre alphabétique français, autour de « élan »" keywords élan --page 3
run "Un article : libellé, titre et texte (flux de données)" article DICO 2038
run "Thèmes : « les fleuves » par le thésaurus (RECH, puis RTHEGP)" themes "les fleuves" --limit 8
run "Atlas : les communes d'Ille-et-Vilaine (KEYWORD1)" atlas "Ille-et-Vilaine et commune" --limit 5
run "Chronologie : les articles de l'année 1990 (CHRONO)" year 1990
run "Noms par leur fin : les communes en « -ville » (catégorie 7)" names --ends ville --category 7 --limit 5
run "Mots croisés : « ?a??? » s'écrit « *a*** » (index POS_n)" pattern "*a***" --limit 5
run "Mots par leur début et leur fin (ADRESSE, ADRESSE_INV)" words --begins anti --ends ment --limit 5
run "Graphie et définitions d'un mot (GRAPHIE, DEFGRAPHIE, Libelle)" spelling chevaux
echo
echo "== Une requête vide"
echo '$ qxindex search ""'
"$q" search "" || true

echo
echo "== La recherche dans une page web : qxindex serve, ici une demande à son API JSON"
"$q" serve --listen 127.0.0.1:0 --root "$root" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
url=""
for _ in $(seq 1 100); do
  url="$(sed -n 's|^qxindex serve: \(http://[^ ]*\) .*|\1|p' "$work/serve.out")"
  [ -n "$url" ] && grep -q "ready" "$work/serve.out" && break
  sleep 0.1
done
echo "\$ qxindex serve --listen 127.0.0.1:0   ($url)"
echo "\$ GET ${url}api/search?q=chevaux&limit=2"
python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode(), end="")' \
  "${url}api/search?q=chevaux&limit=2"
kill "$server"
wait "$server" || true
echo "   (qxindex serve seul ouvre la page sur http://127.0.0.1:8080/ ; docs/serve.md)"

echo
echo "== Vérification : réponses comparées à celles calculées depuis les sources"
python3 tools/sample/check_sample.py "$q" "$sample/sources" --root "$root"
