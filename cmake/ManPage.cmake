# A man page made by help2man from the program's own --help and --version, compressed as
# Debian installs them. Run with -DHELP2MAN= -DPROGRAM= -DNAME= -DINCLUDE= -DOUT=.
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME} --include=${INCLUDE}
                        --output=${OUT}.tmp ${PROGRAM}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9n -c ${OUT}.tmp OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
file(REMOVE ${OUT}.tmp)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
