# What `cmake --install` puts where (GNUInstallDirs):
#   include/qx/                 the public headers
#   LIBDIR/libqx_*.so           the platform libraries a host links
#   LIBDIR/qxindex3/*.so        the in-process modules QXIndex3 and QXZipUnzip
#   BINDIR/qxindex              the command, MANDIR/man1/qxindex.1 its manual
#   LIBDIR/cmake/QXIndex3/      find_package(QXIndex3): imported targets
#                               QXIndex3::text, ::memory, ::fs, ::registry,
#                               ::com, ::storage, ::gdi, ::ui and ::platform
#   LIBDIR/pkgconfig/qxindex3.pc
# Every installed binary finds the libraries through a RUNPATH relative to
# itself ($ORIGIN), so the tree can be moved as a whole.
include(CMakePackageConfigHelpers)

set(QX_PLATFORM_LIBS qx_text qx_memory qx_fs qx_registry qx_com qx_storage qx_gdi qx_ui)
foreach(lib ${QX_PLATFORM_LIBS})
  string(REPLACE "qx_" "" short ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${short})
endforeach()
# One target for a host that wants the whole platform.
add_library(qx_platform INTERFACE)
target_link_libraries(qx_platform INTERFACE qx_com qx_registry qx_text qx_memory qx_storage qx_ui)
set_target_properties(qx_platform PROPERTIES EXPORT_NAME platform)
# The public headers need C++17 (inline variables) in C++; C11 in C.
target_compile_features(qx_com INTERFACE cxx_std_17)

install(TARGETS ${QX_PLATFORM_LIBS} qx_platform EXPORT QXIndex3Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(QXIndex3 QXZipUnzip PROPERTIES INSTALL_RPATH "$ORIGIN/${QX_MODULE_TO_LIB}")
install(TARGETS QXIndex3 QXZipUnzip LIBRARY DESTINATION ${QX_MODULE_INSTALL_DIR})
set_target_properties(qxindex PROPERTIES INSTALL_RPATH "$ORIGIN/${QX_BIN_TO_LIB}")
install(TARGETS qxindex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/qx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${QX_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QXIndex3)
install(EXPORT QXIndex3Targets NAMESPACE QXIndex3:: DESTINATION ${QX_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QXIndex3Config.cmake.in
                              ${CMAKE_BINARY_DIR}/QXIndex3Config.cmake
                              INSTALL_DESTINATION ${QX_CMAKE_DIR}
                              PATH_VARS QX_MODULE_INSTALL_DIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QXIndex3ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QXIndex3Config.cmake
              ${CMAKE_BINARY_DIR}/QXIndex3ConfigVersion.cmake
        DESTINATION ${QX_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH QX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_SOURCE_DIR}/cmake/qxindex3.pc.in ${CMAKE_BINARY_DIR}/qxindex3.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qxindex3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
