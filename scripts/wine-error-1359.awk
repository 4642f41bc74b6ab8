# Reads the output of one Windows test program (CR already stripped) and exits 0 when
# the run failed only through Wine's internal error 1359, which Wine now and then
# gives a process start: the program's RESULT line says FAIL, at least one case
# failed, and in every failed case the first failed check shows the error ("error
# 1359" or "Error: 1359"). Failures after that first one follow from it and may say
# anything. Exits 1 otherwise, so a real failure, even one that comes before the
# error in the same case, and a failed case without any failed check (a crash or a
# bare message) are never excused.
#
#   awk -f scripts/wine-error-1359.awk <program output>

function start_case() {
  checks_failed = 0
  first_is_1359 = 0
}

BEGIN { start_case() }

/^  check failed: / {
  if (checks_failed++ == 0) first_is_1359 = ($0 ~ /[Ee]rror:? 1359([^0-9]|$)/)
  next
}

/^CASE .*: PASS$/ { start_case(); next }

/^CASE .*: FAIL$/ {
  failed_cases++
  if (!first_is_1359) other_failure = 1
  start_case()
  next
}

/^RESULT .*: FAIL / { result_failed = 1 }

END { exit !(result_failed && failed_cases > 0 && !other_failure) }
