# Run by CPack after it has made a package (CPACK_POST_BUILD_SCRIPTS): makes
# the package again from what CPack staged so that anyone who builds the same
# source gets the same bytes, on any file system. Members are sorted, times
# are those of SOURCE_DATE_EPOCH (else of the last commit), owners are root,
# and the .deb's Installed-Size counts the files themselves, not what the
# file system spends on folders.

# The time of every member: SOURCE_DATE_EPOCH, else that of the last commit
# (one that only renews SHA256SUMS, the packages' own sums, does not count).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_QIM_SOURCE_DIR}" log -1 --format=%ct -- .
                          ":(exclude)SHA256SUMS"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(epoch STREQUAL "")
  file(TIMESTAMP "${CPACK_QIM_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
endif()

# run(COMMAND...): runs it with the fixed time, stopping on failure.
function(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC SOURCE_DATE_EPOCH=${epoch} ${ARGN}
                  RESULT_VARIABLE failed ERROR_VARIABLE error OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

# The files and folders below dir, sorted, relative to it.
function(sorted_tree dir out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT entries)
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  set(stage "${CPACK_TEMPORARY_DIRECTORY}")
  if(package MATCHES "\\.deb$")
    # dpkg-deb sorts the members and makes root their owner.
    set(root "${stage}.reproducible")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/DEBIAN")
    file(COPY "${stage}/usr" DESTINATION "${root}")
    # Installed-Size as dpkg counts it: KiB per file, rounded up, and one
    # per folder.
    sorted_tree("${root}/usr" entries)
    set(kib 1)
    foreach(entry ${entries})
      if(IS_DIRECTORY "${root}/usr/${entry}")
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE "${root}/usr/${entry}" bytes)
        math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      endif()
    endforeach()
    file(READ "${stage}/control" control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
    file(WRITE "${root}/DEBIAN/control" "${control}")
    file(COPY "${stage}/md5sums" DESTINATION "${root}/DEBIAN")
    run(chmod -R u=rwX,go=rX "${root}")
    # dpkg-deb only clamps times later than the fixed one: a file installed
    # from an older checkout would keep its own.
    sorted_tree("${root}" all)
    foreach(entry ${all})
      run(touch -h -d "@${epoch}" "${root}/${entry}")
    endforeach()
    file(REMOVE "${package}")
    run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${root}" "${package}")
    file(REMOVE_RECURSE "${root}")
  elseif(package MATCHES "\\.zip$")
    # Info-ZIP with -X stores no owner and no time beyond the one it must,
    # which TZ=UTC makes the same everywhere.
    get_filename_component(parent "${stage}" DIRECTORY)
    get_filename_component(top "${stage}" NAME)
    sorted_tree("${stage}" entries)
    set(members ${top})
    foreach(entry ${entries})
      list(APPEND members "${top}/${entry}")
    endforeach()
    # strip stamps a Windows program with the time it runs, or with
    # SOURCE_DATE_EPOCH: strip them again, at the fixed time.
    foreach(entry ${entries})
      if(entry MATCHES "\\.exe$")
        run(${CPACK_QIM_STRIP} "${stage}/${entry}")
      endif()
    endforeach()
    run(touch -h -d "@${epoch}" "${stage}")
    foreach(member ${members})
      run(touch -h -d "@${epoch}" "${parent}/${member}")
    endforeach()
    file(REMOVE "${package}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q -9 "${package}" ${members}
                    WORKING_DIRECTORY "${parent}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "zip failed for ${package}")
    endif()
  endif()
endforeach()
