# cmake --install: the header, the library, a CMake package
# (find_package(imgconv) gives imgconv::imgconv) and imgconv.pc.
include(CMakePackageConfigHelpers)

set(IMGCONV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgconv)
set(IMGCONV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS imgconv EXPORT imgconv-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/imgconv.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT imgconv-targets NAMESPACE imgconv:: DESTINATION ${IMGCONV_CMAKE_DIR})

# A static library brings its dependencies to every link; a shared one only
# to its own.
if(IMGCONV_TYPE STREQUAL "STATIC_LIBRARY")
  set(IMGCONV_STATIC TRUE)
  set(IMGCONV_PC_REQUIRES "Requires: libopenjp2")
  set(IMGCONV_PC_LIBS "-L\${libdir} -limgconv -lstdc++ -lm")
  set(IMGCONV_PC_LIBS_PRIVATE "")
else()
  set(IMGCONV_STATIC FALSE)
  set(IMGCONV_PC_REQUIRES "Requires.private: libopenjp2")
  set(IMGCONV_PC_LIBS "-L\${libdir} -limgconv")
  set(IMGCONV_PC_LIBS_PRIVATE "Libs.private: -lstdc++ -lm")
endif()

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/imgconv-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/imgconv-config.cmake
  INSTALL_DESTINATION ${IMGCONV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/imgconv-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imgconv-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/imgconv-config-version.cmake
  DESTINATION ${IMGCONV_CMAKE_DIR})

# The prefix is taken from where imgconv.pc lies, so that an install with
# --prefix chosen at install time is found as well.
if(IS_ABSOLUTE "${IMGCONV_PC_DIR}")
  set(IMGCONV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH IMGCONV_PC_UP "/root/${IMGCONV_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" IMGCONV_PC_UP "${IMGCONV_PC_UP}")
  set(IMGCONV_PC_PREFIX "\${pcfiledir}/${IMGCONV_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(IMGCONV_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(IMGCONV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/imgconv.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/imgconv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imgconv.pc DESTINATION ${IMGCONV_PC_DIR})
