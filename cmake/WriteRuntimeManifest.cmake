# Writes runtime-manifest.json: {"files":{"<program name>":"<SHA-256>",...}}
# for each of PROGRAMS, in name order, into MANIFEST. The desktop program
# checks the three programs against it, and the runner a helper before it
# starts one.
set(names "")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  file(SHA256 ${program} digest)
  list(APPEND names ${name})
  set(digest_${name} ${digest})
endforeach()
list(SORT names)
set(entries "")
foreach(name IN LISTS names)
  list(APPEND entries "\"${name}\":\"${digest_${name}}\"")
endforeach()
list(JOIN entries "," body)
file(WRITE ${MANIFEST}.tmp "{\"files\":{${body}}}\n")
file(RENAME ${MANIFEST}.tmp ${MANIFEST})
