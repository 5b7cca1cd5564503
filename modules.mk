# The compiled modules and the sources they are built from: the one list
# that the CMake build (native and Windows), the host package's Makefile and
# scripts/package all read. Each module NAME is built from gateway/NAME.cpp
# and the core; its help text is inst/NAME.m.
TELVANE_MODULES = telvane __telvane_pcxwrite__ __telvane_pcxread__ __telvane_quantize__
TELVANE_CORE_SOURCES = core/encode.cpp core/encode_sse2.cpp core/encode_avx2.cpp core/encode_avx512.cpp core/append.cpp core/write_pcx.cpp core/sink.cpp core/replace.cpp core/replace_posix.cpp core/replace_linux.cpp core/replace_windows.cpp core/read_body.cpp core/read_header.cpp core/read_runs.cpp core/read_runs_sse2.cpp core/read_runs_avx2.cpp core/read_runs_avx512.cpp core/read_palette.cpp core/read_file.cpp core/dcx.cpp core/write_dcx.cpp core/quantize.cpp core/quantize_palette.cpp core/quantize_nearest.cpp core/quantize_dither.cpp core/quantize_dither_sse2.cpp core/pool.cpp core/cpu.cpp
TELVANE_CORE_HEADERS = core/errors.hpp core/pcx_format.hpp core/encode.hpp core/encode_kernels.hpp core/append.hpp core/write.hpp core/replace.hpp core/replace_platform.hpp core/transpose.hpp core/x86.hpp core/read.hpp core/read_parts.hpp core/read_runs_kernels.hpp core/dcx.hpp core/sink.hpp core/quantize.hpp core/quantize_parts.hpp core/quantize_palette.hpp core/quantize_nearest.hpp core/quantize_dither.hpp core/quantize_dither_sse2.hpp core/pool.hpp core/cpu.hpp
TELVANE_GATEWAY_HEADERS = gateway/gateway.hpp
# The one export of every module, for ELF linkers (Windows exports only
# what the gateway marks, see gateway/gateway.hpp).
TELVANE_EXPORTS = gateway/exports.map
# The fuzz targets: tests/fuzz_NAME.cpp, seeded from tests/corpus/NAME/.
TELVANE_FUZZ_TARGETS = encode decode dcx quantize
