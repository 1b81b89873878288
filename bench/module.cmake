# Benchmarks: never run as tests (see bench/README.md).

# cvconv_bench: code-set conversion with the shipped conversion objects
# against the host's iconv and ICU's converters.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRV_BENCH_ICU REQUIRED IMPORTED_TARGET icu-uc)
add_executable(cvconv_bench ${CMAKE_SOURCE_DIR}/bench/cvconv_bench.cpp)
target_link_libraries(cvconv_bench PRIVATE trv PkgConfig::TRV_BENCH_ICU)
target_link_libraries(cvconv_bench PRIVATE trv_paths)
set_target_properties(cvconv_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(cvconv_bench cvobjects)

# mbstr_bench: the locale string families against the C library's string
# functions in the shipped 8859-1 and UTF-8 locales.
add_executable(mbstr_bench ${CMAKE_SOURCE_DIR}/bench/mbstr_bench.cpp)
target_link_libraries(mbstr_bench PRIVATE trv)
target_link_libraries(mbstr_bench PRIVATE trv_paths)
set_target_properties(mbstr_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(mbstr_bench locale_objects)

# mbscan_floor: the least the multibyte rows of mbstr_bench do beyond the
# C library's byte scan (a pass over every byte's class).
add_executable(mbscan_floor ${CMAKE_SOURCE_DIR}/bench/mbscan_floor.cpp)
target_link_libraries(mbscan_floor PRIVATE trv trv_paths)
set_target_properties(mbscan_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(mbscan_floor locale_objects)

# fmt_bench: the locale library's printf-style formatting against the host
# C library's snprintf (host locales made by locale/format/module.cmake).
add_executable(fmt_bench ${CMAKE_SOURCE_DIR}/bench/fmt_bench.cpp)
target_link_libraries(fmt_bench PRIVATE trv)
target_link_libraries(fmt_bench PRIVATE trv_paths)
set_target_properties(fmt_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(fmt_bench locale_objects csregistry host_locales)

# tl_bench: the transport layer and socket driver on loopback against the C
# library's send and recv.
add_executable(tl_bench ${CMAKE_SOURCE_DIR}/bench/tl_bench.cpp ${CMAKE_SOURCE_DIR}/bench/tl_bench_glibc.cpp)
target_link_libraries(tl_bench PRIVATE trv)
set_target_properties(tl_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# dec_bench: DECIMAL arithmetic against the compiler runtime's decimal128
# (a GCC extension: not built by other compilers, such as the fuzzing build's).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_executable(dec_bench ${CMAKE_SOURCE_DIR}/bench/dec_bench.cpp)
  target_link_libraries(dec_bench PRIVATE trv)
  set_target_properties(dec_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# scatter_floor: the least a restore of scattered pages does, for
# bench/restore_bench.sh.
add_executable(scatter_floor ${CMAKE_SOURCE_DIR}/bench/scatter_floor.cpp)
set_target_properties(scatter_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# dec_text_bench: DECIMAL text in and out against GMP's decimal string
# conversions of floating values.
find_library(TRV_BENCH_GMP_LIB gmp)
if(TRV_BENCH_GMP_LIB)
  add_executable(dec_text_bench ${CMAKE_SOURCE_DIR}/bench/dec_text_bench.cpp)
  target_link_libraries(dec_text_bench PRIVATE trv ${TRV_BENCH_GMP_LIB})
  target_link_libraries(dec_text_bench PRIVATE trv_paths)
  add_dependencies(dec_text_bench locale_objects csregistry)
  set_target_properties(dec_text_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# match_bench: the MATCHES and LIKE byte matcher against SQLite's
# sqlite3_strglob and sqlite3_strlike (libsqlite3-dev; scripts/deps).
find_library(TRV_BENCH_SQLITE_LIB sqlite3)
if(TRV_BENCH_SQLITE_LIB)
  add_executable(match_bench ${CMAKE_SOURCE_DIR}/bench/match_bench.cpp)
  target_link_libraries(match_bench PRIVATE trv ${TRV_BENCH_SQLITE_LIB})
  target_link_libraries(match_bench PRIVATE trv_paths)
  add_dependencies(match_bench locale_objects csregistry)
  set_target_properties(match_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # sqlite_load_peer: the peer of table_restore_bench.sh, the only program
  # of the bench that links SQLite for the load it is measured against.
  add_executable(sqlite_load_peer ${CMAKE_SOURCE_DIR}/bench/sqlite_load_peer.cpp)
  target_link_libraries(sqlite_load_peer PRIVATE ${TRV_BENCH_SQLITE_LIB})
  set_target_properties(sqlite_load_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # sblob_bench_peer: the peer of sblob_bench.sh, the only program of that
  # bench that links SQLite.
  add_executable(sblob_bench_peer ${CMAKE_SOURCE_DIR}/bench/sblob_bench_peer.cpp)
  target_link_libraries(sblob_bench_peer PRIVATE ${TRV_BENCH_SQLITE_LIB})
  set_target_properties(sblob_bench_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # filter_bench: the table-level restore's filter and matcher against
  # SQLite's WHERE evaluation and sqlite3_strglob / sqlite3_strlike.
  add_executable(filter_bench ${CMAKE_SOURCE_DIR}/bench/filter_bench.cpp)
  target_link_libraries(filter_bench PRIVATE trv ${TRV_BENCH_SQLITE_LIB})
  target_link_libraries(filter_bench PRIVATE trv_paths)
  add_dependencies(filter_bench locale_objects csregistry)
  set_target_properties(filter_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# sqli_bench: the SQLI stream's sqli_put_bytes and sqli_get_bytes over a
# loopback association against the C library's send and recv.
add_executable(sqli_bench ${CMAKE_SOURCE_DIR}/bench/sqli_bench.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
target_link_libraries(sqli_bench PRIVATE trv)
target_link_libraries(sqli_bench PRIVATE trv_paths)
set_target_properties(sqli_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# sqli_values_bench: message 5 written by sqli_put_bind_values (rows of
# eight mixed values, rows of eight CHAR(200)) into a stream over a loopback
# association, against sqli_put_bytes of the same encoded messages.
add_executable(sqli_values_bench ${CMAKE_SOURCE_DIR}/bench/sqli_values_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
target_link_libraries(sqli_values_bench PRIVATE trv)
target_link_libraries(sqli_values_bench PRIVATE trv_paths)
set_target_properties(sqli_values_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# stmt_bench: PREPARE, EXECUTE and FREE through the statement calls over a
# loopback association against plain send and recv of the same bytes.
add_executable(stmt_bench ${CMAKE_SOURCE_DIR}/bench/stmt_bench.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
target_link_libraries(stmt_bench PRIVATE trv)
target_link_libraries(stmt_bench PRIVATE trv_paths)
set_target_properties(stmt_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# probe_bench: trevask's start-up probe (rt_connect to a sqlhosts entry whose
# port is closed) against the C library's getaddrinfo, socket and connect,
# each in a fresh process per round.
add_executable(probe_bench ${CMAKE_SOURCE_DIR}/bench/probe_bench.cpp ${CMAKE_SOURCE_DIR}/bench/probe_bench_probe.cpp)
target_link_libraries(probe_bench PRIVATE trv)
target_link_libraries(probe_bench PRIVATE trv_paths)
set_target_properties(probe_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(probe_bench regtool locale_objects)

# stmt_locate_bench: the statement registry's lookup by name against the
# same name resolution followed by a std::unordered_map lookup.
add_executable(stmt_locate_bench ${CMAKE_SOURCE_DIR}/bench/stmt_locate_bench.cpp)
target_link_libraries(stmt_locate_bench PRIVATE trv)
set_target_properties(stmt_locate_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# sqlidebug_bench: the binary SQLIDEBUG trace of client messages against the
# same records written with one plain write(2) each.
add_executable(sqlidebug_bench ${CMAKE_SOURCE_DIR}/bench/sqlidebug_bench.cpp)
target_link_libraries(sqlidebug_bench PRIVATE trv)
set_target_properties(sqlidebug_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# ssl_bench: "socssl" through the transport layer against OpenSSL directly
# and against "soctcp", and handshakes per second.
find_package(OpenSSL REQUIRED)
add_executable(ssl_bench ${CMAKE_SOURCE_DIR}/bench/ssl_bench.cpp)
target_link_libraries(ssl_bench PRIVATE trv OpenSSL::SSL OpenSSL::Crypto)
target_link_libraries(ssl_bench PRIVATE trv_paths)
set_target_properties(ssl_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# pipe_bench: the local pipe and named pipe drivers against pipe(2) to a
# spawned child and an AF_UNIX socketpair.
add_executable(pipe_bench ${CMAKE_SOURCE_DIR}/bench/pipe_bench.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp)
target_link_libraries(pipe_bench PRIVATE trv)
set_target_properties(pipe_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# coll_bench: collection element operations against plain containers doing
# the same work.
add_executable(coll_bench ${CMAKE_SOURCE_DIR}/bench/coll_bench.cpp)
target_link_libraries(coll_bench PRIVATE trv)
set_target_properties(coll_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# csm_bench: the CSM chain with no module taking part, csmzip and csmseal
# against no chain, zlib and AES-256-GCM called directly.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
add_executable(csm_bench ${CMAKE_SOURCE_DIR}/bench/csm_bench.cpp)
target_link_libraries(csm_bench PRIVATE trv ZLIB::ZLIB OpenSSL::Crypto)
target_link_libraries(csm_bench PRIVATE trv_paths)
set_target_properties(csm_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(csm_bench csmzip csmseal)

# log_scan_bench: one timed scan of log backups (bench/log_scan_bench.sh
# times it against dd reading the same files).
add_executable(log_scan_bench ${CMAKE_SOURCE_DIR}/bench/log_scan_bench.cpp)
target_link_libraries(log_scan_bench PRIVATE trv)
set_target_properties(log_scan_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# mux_bench: 8 sessions multiplexed on one transport against 8 transports
# and 8 plain TCP connections, round trips against an in-process server.
add_executable(mux_bench ${CMAKE_SOURCE_DIR}/bench/mux_bench.cpp)
target_link_libraries(mux_bench PRIVATE trv)
set_target_properties(mux_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# blob_bench: BYTE values sent from and received into memory locators over
# a loopback association against plain sockets, and TEXT through the cp1252
# to UTF-8 converter against the converter alone.
add_executable(blob_bench ${CMAKE_SOURCE_DIR}/bench/blob_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
target_link_libraries(blob_bench PRIVATE trv)
target_link_libraries(blob_bench PRIVATE trv_paths)
set_target_properties(blob_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# fetch_bench: FETCH of 1,000,000 mixed rows from the test server over
# loopback against the same SELECT through SQLite's C API, the recorded
# request and reply bytes between plain sockets, and the FETCH loop against
# a peer replaying the recorded replies; the server's busy time beside.
if(TRV_BENCH_SQLITE_LIB)
  add_executable(fetch_bench ${CMAKE_SOURCE_DIR}/bench/fetch_bench.cpp ${CMAKE_SOURCE_DIR}/bench/fetch_bench_wire.cpp
    ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
  target_link_libraries(fetch_bench PRIVATE trv ${TRV_BENCH_SQLITE_LIB})
  target_link_libraries(fetch_bench PRIVATE trv_paths)
  set_target_properties(fetch_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(fetch_bench testlisten regtool locale_objects msg_catalogs)
endif()

# put_bench: an insert cursor (PUT, FLUSH, COMMIT) into the test server over
# loopback against SQLite's own prepared INSERT in this process. It starts
# the server as the tests do, so it is made only when the test support is.
function(trv_put_bench)
  if(TARGET trv_testsupport AND TRV_BENCH_SQLITE_LIB)
    add_executable(put_bench ${CMAKE_SOURCE_DIR}/bench/put_bench.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp)
    target_link_libraries(put_bench PRIVATE trv_testsupport ${TRV_BENCH_SQLITE_LIB})
    set_target_properties(put_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(put_bench testlisten)
  endif()
endfunction()
cmake_language(DEFER CALL trv_put_bench)

# insert_bench: the table-level restore's insert path into the test server
# against SQLite's own prepared INSERT; made only when the test support is.
function(trv_insert_bench)
  if(TARGET trv_testsupport AND TRV_BENCH_SQLITE_LIB)
    add_executable(insert_bench ${CMAKE_SOURCE_DIR}/bench/insert_bench.cpp ${CMAKE_SOURCE_DIR}/bench/insert_floor.cpp)
    target_link_libraries(insert_bench PRIVATE trv_testsupport ${TRV_BENCH_SQLITE_LIB})
    set_target_properties(insert_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(insert_bench testlisten)
  endif()
endfunction()
cmake_language(DEFER CALL trv_insert_bench)

# insert_replay: the floor of table_restore_bench.sh, the test server alone
# on the bytes a restore sent it (recorded through a relay, then replayed).
add_executable(insert_replay ${CMAKE_SOURCE_DIR}/bench/insert_replay.cpp ${CMAKE_SOURCE_DIR}/bench/insert_floor.cpp)
target_include_directories(insert_replay PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(insert_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# lo_bench: qrv_lo_write and qrv_lo_read, and the client file transfer of
# reply 98, over a loopback association against plain responders, with the
# same bytes between plain sockets (and plain file reads and writes) beside.
add_executable(lo_bench ${CMAKE_SOURCE_DIR}/bench/lo_bench.cpp ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_link.cpp)
target_link_libraries(lo_bench PRIVATE trv)
target_link_libraries(lo_bench PRIVATE trv_paths)
set_target_properties(lo_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# piece_send_floor: a value sent from memory in pieces over plain sockets,
# copied through a 32 KB buffer, as spans of one sendmsg, or in two sends a
# piece, beside the sockets alone (no runtime; the host called directly).
add_executable(piece_send_floor ${CMAKE_SOURCE_DIR}/bench/piece_send_floor.cpp
  ${CMAKE_SOURCE_DIR}/bench/sqli_bench_plain.cpp)
target_include_directories(piece_send_floor PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(piece_send_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# parse_bench: the command-file grammar (MVU_Parse of a generated schema
# dump with INSERT statements) against the scanner alone.
add_executable(parse_bench ${CMAKE_SOURCE_DIR}/bench/parse_bench.cpp)
target_link_libraries(parse_bench PRIVATE trv)
target_link_libraries(parse_bench PRIVATE trv_paths)
add_dependencies(parse_bench locale_objects csregistry)
set_target_properties(parse_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# stage_bench: the logical-log restore's record filter against a binary
# search of the same partnums (bench/README.md).
add_executable(stage_bench ${CMAKE_SOURCE_DIR}/bench/stage_bench.cpp)
target_link_libraries(stage_bench PRIVATE trv)
set_target_properties(stage_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# row_dict_bench: expansion of compressed rows against zlib's inflate of the
# same rows deflated one by one.
find_package(ZLIB REQUIRED)
add_executable(row_dict_bench ${CMAKE_SOURCE_DIR}/bench/row_dict_bench.cpp)
target_link_libraries(row_dict_bench PRIVATE trv ZLIB::ZLIB)
set_target_properties(row_dict_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# Its staging half needs the test support (the test server) and SQLite.
function(trv_stage_bench_sql)
  if(TARGET trv_testsupport AND TRV_BENCH_SQLITE_LIB)
    target_compile_definitions(stage_bench PRIVATE TRV_STAGE_BENCH_SQL=1)
    target_link_libraries(stage_bench PRIVATE trv_testsupport ${TRV_BENCH_SQLITE_LIB})
    add_dependencies(stage_bench testlisten)
  endif()
endfunction()
cmake_language(DEFER CALL trv_stage_bench_sql)

# row_image_bench: the row image of a row read back from a target
# (CompressTuple) against memcpy of the same image bytes.
add_executable(row_image_bench ${CMAKE_SOURCE_DIR}/bench/row_image_bench.cpp)
target_link_libraries(row_image_bench PRIVATE trv)
set_target_properties(row_image_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The peers of bench/apply_bench.sh (the logical-log applier): (a) SQLite's
# C API on a copy of the restored targets, (b) the bare round trips of the
# target statements through our client to the test server.
if(TRV_BENCH_SQLITE_LIB)
  add_executable(apply_bench_sqlite ${CMAKE_SOURCE_DIR}/bench/apply_bench_sqlite.cpp)
  target_link_libraries(apply_bench_sqlite PRIVATE ${TRV_BENCH_SQLITE_LIB})
  set_target_properties(apply_bench_sqlite PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_executable(apply_bench_rt ${CMAKE_SOURCE_DIR}/bench/apply_bench_rt.cpp)
  target_link_libraries(apply_bench_rt PRIVATE trv ${TRV_BENCH_SQLITE_LIB})
  set_target_properties(apply_bench_rt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
