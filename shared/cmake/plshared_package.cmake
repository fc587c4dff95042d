# The installed package of libplshared: the library, the platform layer it runs on (a private
# library, in the installation's private folder beside the window framework), the public headers, a CMake package (find_package(plshared) gives plshared::plshared) and a pkg-config file.
# The libraries are the install component "plshared", the rest "plshared-dev":
#   cmake --install <build> --component plshared --component plshared-dev --prefix <prefix>
include(CMakePackageConfigHelpers)

set(PLSHARED_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/plshared)

target_compile_features(plshared PUBLIC cxx_std_20)

install(TARGETS plshared EXPORT plsharedTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plshared NAMELINK_COMPONENT plshared-dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plshared-dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plshared)
# liblvplatform's interface is no public one (no header, no link name, no ABI promise): it lies in
# the private folder, and libplshared finds it there through its run path, relative to itself.
# It belongs to the library's component all the same, since libplshared cannot run without it.
install(TARGETS lvplatform LIBRARY DESTINATION ${LV_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT plshared)
file(RELATIVE_PATH plshared_to_private /prefix/${CMAKE_INSTALL_LIBDIR} /prefix/${LV_PRIVATE_LIBDIR})
set_target_properties(plshared PROPERTIES INSTALL_RPATH "$ORIGIN/${plshared_to_private}")
# The one platform header that the library's public headers include.
install(FILES ${CMAKE_SOURCE_DIR}/platform/win_types.h
  DESTINATION ${PLSHARED_INSTALL_INCLUDEDIR}/platform COMPONENT plshared-dev)
install(EXPORT plsharedTargets NAMESPACE plshared:: DESTINATION ${PLSHARED_CMAKE_DIR}
  COMPONENT plshared-dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/plsharedConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/plsharedConfig.cmake
  INSTALL_DESTINATION ${PLSHARED_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plsharedConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plsharedConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/plsharedConfigVersion.cmake
  DESTINATION ${PLSHARED_CMAKE_DIR} COMPONENT plshared-dev)

# The pkg-config file finds its prefix from where it lies, so the package may be installed under
# any prefix.
file(RELATIVE_PATH PLSHARED_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/plshared.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plshared.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plshared.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT plshared-dev)
