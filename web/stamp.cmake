# Writes the site's offline.js from its template: the cache is named for
# the release and a digest of the contents of every other file of the site,
# which it lists. Run at build time, once the module is built:
#   cmake -DSITE=dir -DTEMPLATE=offline.js -DVERSION=x.y.z -DFILES="a;b" -P stamp.cmake
set(digests "")
set(listed "'./'")
foreach(file ${FILES})
  file(SHA256 "${SITE}/${file}" digest)
  string(APPEND digests "${file} ${digest}\n")
  string(APPEND listed ", '${file}'")
endforeach()
string(SHA256 combined "${digests}")
string(SUBSTRING "${combined}" 0 16 short)
set(QIM_STAMP "${VERSION}-${short}")
set(QIM_FILES "${listed}")
configure_file("${TEMPLATE}" "${SITE}/offline.js" @ONLY)
