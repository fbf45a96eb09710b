# What an install put where, so that it can be taken back exactly:
#   cmake --install build [--prefix P]                          installs
#   cmake --install build [--prefix P] --component uninstall    removes it
# with the same DESTDIR in front of both for a staged install. Each
# destination (DESTDIR and prefix) has a record of its own in the build
# tree: the files installed there, and the folders the install created.
# Removing takes those files and then those folders, where they are empty.
# (The install scripts run without this project's policies: no IN_LIST.)

set(qim_records ${CMAKE_BINARY_DIR}/install-records)

# qim_install_record_begin(DIR...): call before the first install rule,
# with the folders (relative to the prefix) that install rules put files in.
function(qim_install_record_begin)
  set(folders)
  foreach(dir ${ARGN})
    # The folder and every folder above it, up to the prefix.
    while(dir AND NOT dir STREQUAL ".")
      list(APPEND folders ${dir})
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  # Deepest first, so that a folder is emptied before the one above it; the
  # prefix itself (.) last.
  list(SORT folders)
  list(REVERSE folders)
  list(APPEND folders .)
  install(CODE "
    set(qim_folders \"${folders}\")
    set(qim_existing)
    foreach(dir \${qim_folders})
      if(IS_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
        list(APPEND qim_existing \${dir})
      endif()
    endforeach()
  ")
endfunction()

# The record of the destination an install script runs for, as the
# scripts of both the install and the removal find it: qim_dest, where
# files go, and qim_record, the record's file, named by the destination.
set(qim_record_of_destination "
    set(qim_dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 qim_key \"\${qim_dest}\")
    set(qim_record \"${qim_records}/\${qim_key}.cmake\")")

# qim_install_record_end(): call after the last install rule.
function(qim_install_record_end)
  install(CODE "${qim_record_of_destination}
    # A second install to the same place keeps what the first one created.
    set(qim_created)
    if(EXISTS \"\${qim_record}\")
      include(\"\${qim_record}\")
    endif()
    foreach(dir \${qim_folders})
      list(FIND qim_existing \${dir} qim_at)
      if(qim_at EQUAL -1 AND IS_DIRECTORY \"\${qim_dest}/\${dir}\")
        list(APPEND qim_created \${dir})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES qim_created)
    set(qim_files)
    foreach(file \${CMAKE_INSTALL_MANIFEST_FILES})
      file(RELATIVE_PATH file \"\${CMAKE_INSTALL_PREFIX}\" \"\${file}\")
      list(APPEND qim_files \${file})
    endforeach()
    file(WRITE \"\${qim_record}\" \"set(qim_dest_recorded [==[\${qim_dest}]==])
set(qim_files [==[\${qim_files}]==])
set(qim_created [==[\${qim_created}]==])
\")
  ")
  install(CODE "${qim_record_of_destination}
    if(NOT EXISTS \"\${qim_record}\")
      message(FATAL_ERROR \"This build installed nothing in \${qim_dest}\")
    endif()
    include(\"\${qim_record}\")
    foreach(file \${qim_files})
      message(STATUS \"Removing: \${qim_dest}/\${file}\")
      file(REMOVE \"\${qim_dest}/\${file}\")
    endforeach()
    foreach(dir \${qim_created})
      set(qim_path \"\${qim_dest}/\${dir}\")
      if(dir STREQUAL \".\")
        set(qim_path \"\${qim_dest}\")
      endif()
      file(GLOB left \"\${qim_path}/*\" \"\${qim_path}/.*\")
      if(IS_DIRECTORY \"\${qim_path}\" AND NOT left)
        message(STATUS \"Removing: \${qim_path}/\")
        file(REMOVE_RECURSE \"\${qim_path}\")
      endif()
    endforeach()
    file(REMOVE \"\${qim_record}\")
  " COMPONENT uninstall EXCLUDE_FROM_ALL)
endfunction()
