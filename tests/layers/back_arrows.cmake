# The layer order as the build enforces it: for each row a file of a layer
# that includes a header of a layer above it must fail to compile against that
# layer's include root (with the compiler naming the header it cannot find),
# and the same file including a header of the layer below (or of itself) must
# compile, so that the failure is the missing header and nothing else.
#
#   cmake -DCOMPILER=<c++> -DWORK=<dir> -DROOTS=<layer>=<dir>:<dir>...|... -P back_arrows.cmake
# (ROOTS: each layer's include directories as its sources are compiled with).
set(rows
  # layer       must not see                   may see
  "common       model/Inputs.h                 common/Error.h"
  "model        field/FieldBlock.h             common/Error.h"
  "field        device/Portability.h           common/HostDevice.h"
  "device       beam/PhaseSpace.h              field/FarField.h"
  "beam         io/PhaseSpaceFile.h            device/Portability.h"
  "engine       coherence/Coherence.h          model/CoherenceSums.h"
  "coherence    io/ModeFiles.h                 engine/CoherenceEngine.h"
  "io           mpi/MpiRun.h                   coherence/Modes.h"
  "mpi          run/Run.h                      coherence/Coherence.h"
  "run          simulation/FacadeSupport.h     mpi/MpiRun.h"
  "run          KORVU_Class.h                  io/ResultFiles.h"
  "run          scan/Scan.h                    run/RunRequest.h"
  "scan         console/Progress.h             run/Run.h"
  "console      simulation/Fatal.h             mpi/MpiRun.h"
)

string(REPLACE "|" ";" roots "${ROOTS}")
foreach(entry ${roots})
  string(REGEX MATCH "^([a-z]+)=(.*)$" matched "${entry}")
  string(REPLACE ":" ";" dirs "${CMAKE_MATCH_2}")
  set(root_${CMAKE_MATCH_1})
  foreach(dir ${dirs})
    list(APPEND root_${CMAKE_MATCH_1} -I${dir})
  endforeach()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(failures)
foreach(row ${rows})
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 forbidden)
  list(GET fields 2 allowed)
  if(NOT DEFINED root_${layer})
    list(APPEND failures "${layer}: no include root given")
    continue()
  endif()
  foreach(header ${forbidden} ${allowed})
    string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
    set(probe ${WORK}/${name}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${root_${layer}} ${probe}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(header STREQUAL forbidden)
      string(FIND "${out}" "${header}" named)
      if(rc EQUAL 0)
        list(APPEND failures "${layer} compiles with ${header} (a back arrow the build lets through)")
      elseif(named EQUAL -1)
        list(APPEND failures "${layer} with ${header} failed without naming the header:\n${out}")
      endif()
    elseif(NOT rc EQUAL 0)
      list(APPEND failures "${layer} does not compile with ${header}, which it may use:\n${out}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH rows count)
message(STATUS "${count} back arrows refused, their allowed counterparts compile")
