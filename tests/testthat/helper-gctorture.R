# Evaluates expr with gctorture on: a collection at every allocation moves or frees any object
# the library forgot to protect, so a missing protection shows at once. Torture is switched off
# again however expr ends.
with_gctorture <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  expr
}

# For each function of calls: called on fresh arguments from args(), once normally and once
# under gctorture, from the same seed; the results and the arguments afterwards must be equal.
expect_same_under_gctorture <- function(calls, args, seed = 3) {
  for (name in names(calls)) {
    f <- calls[[name]]
    a <- args(); b <- args()
    set.seed(seed)
    plain <- f(a)
    set.seed(seed)
    tortured <- with_gctorture(f(b))
    expect_identical(list(tortured, b), list(plain, a), label = paste(name, "under gctorture"))
  }
}
