# The stages of a fit's set-up, each called alone with named arguments, and the class registry
# they read.

test_that("strains are coded from the parents in the order of their type, sexes from two levels", {
  cases <- list(
    # factors: the union of the used levels, mothers' first, in level order
    list(mother = factor(c("C", "A", "C"), levels = c("Z", "C", "A")),
         father = factor(c("A", "B", "D"), levels = c("D", "B", "A")),
         strains = c("C", "A", "D", "B")),
    # numbers: numeric order (10 after 9), not text order
    list(mother = c(10, 9, 2), father = c(2, 10, 9), strains = c("2", "9", "10")),
    # text: sorted bytewise, whatever the locale
    list(mother = c("b", "B", "a"), father = c("a", "b", "B"), strains = c("B", "a", "b")))
  for (cs in cases) {
    data <- data.frame(m = cs$mother, f = cs$father, stringsAsFactors = FALSE)
    co <- Corvane:::setup_coding(data = data, mother = "m", father = "f")
    expect_identical(co$strains, cs$strains)
    expect_identical(co$J, length(cs$strains))
    expect_identical(cs$strains[co$j], as.character(cs$mother))
    expect_identical(cs$strains[co$k], as.character(cs$father))
    expect_false(co$has_sex)
    expect_identical(co$z, numeric(3))
  }
  d <- data.frame(mother = c("A", "B", "A", "B", "A"), father = c("B", "A", "A", "B", "B"),
                  sex = c(TRUE, NA, FALSE, TRUE, NA))
  # unknown sex starts at the more probable code: by default the share among the known (2/3)
  co <- Corvane:::setup_coding(data = d, sex = "sex")
  expect_identical(co$sex_levels, c("FALSE", "TRUE"))
  expect_identical(co$unknown, c(2L, 5L))
  expect_equal(co$sex_prob, 2 / 3)
  expect_identical(co$code, c(1L, 1L, 0L, 1L, 1L))
  expect_identical(co$z, co$code - 0.5)
  co <- Corvane:::setup_coding(data = d, sex = "sex", sex_prob = 0.25)
  expect_identical(co$code, c(1L, 0L, 0L, 1L, 0L))
  expect_identical(co$sex_prob, 0.25)
})

test_that("responses are standardised on the observed ones, censored ones start inside their interval", {
  y <- c(1, 4, NA, 7, NA, NA)
  obs <- c(1, 4, 7)
  centre <- mean(obs); scale <- sd(obs)
  cases <- list(
    list(censor = NULL, limits = NULL, missing = c(3L, 5L, 6L), censored = integer(0),
         start = c(0, 0, 0), lower = NULL, upper = NULL),
    list(censor = c(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE), limits = c(8, 12),
         missing = integer(0), censored = c(3L, 5L, 6L), start = rep((10 - centre) / scale, 3),
         lower = (8 - centre) / scale, upper = (12 - centre) / scale),
    list(censor = c(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE), limits = c(8, Inf),
         missing = integer(0), censored = c(3L, 5L, 6L),
         start = rep((8 - centre) / scale + 0.5, 3), lower = (8 - centre) / scale, upper = NULL),
    list(censor = c(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE), limits = c(-Inf, 8),
         missing = integer(0), censored = c(3L, 5L, 6L),
         start = rep((8 - centre) / scale - 0.5, 3), lower = NULL, upper = (8 - centre) / scale))
  for (cs in cases) {
    r <- Corvane:::setup_response(y = y, data = data.frame(y = y), censor = cs$censor,
                                  censor_limits = cs$limits)
    expect_equal(c(r$centre, r$scale), c(centre, scale))
    expect_identical(r$missing, cs$missing)
    expect_identical(r$censored, cs$censored)
    expect_identical(r$redraw, sort(c(cs$missing, cs$censored)))
    redrawn <- c(cs$missing, cs$censored)
    expect_equal(r$ys[-redrawn], (obs - centre) / scale)
    expect_equal(r$ys[redrawn], cs$start)
    expect_equal(r$lower, cs$lower)
    expect_equal(r$upper, cs$upper)
  }
  expect_error(Corvane:::setup_response(y = y, data = NULL, method = "mode", unknown = 2L),
               "method = \"mode\" needs every sex known", fixed = TRUE)
  expect_error(Corvane:::setup_response(y = c(1, NA, NA), data = NULL),
               "the response needs at least 2 observed values", fixed = TRUE)
})

test_that("the classes stage keeps what the crosses inform and refuses one-role strains", {
  # a half diallel without selfs: inbred, maternal and asymmetric effects are not informed
  g <- which(upper.tri(diag(4)), arr.ind = TRUE)
  coding <- list(j = g[, 1], k = g[, 2], J = 4L, strains = c("A", "B", "C", "D"),
                 has_sex = TRUE)
  expect_message(cl <- Corvane:::setup_classes(effects = "full", sex_effects = TRUE,
                                               coding = coding),
                 "Dropping effect classes \"inbred\", \"maternal\", \"asymmetric\"", fixed = TRUE)
  expect_identical(cl$kept, c("additive", "symmetric"))
  expect_identical(cl$sex_classes, c("additive", "symmetric"))
  # with the reciprocals of all but strain D's crosses, D is never a mother
  rec <- g[g[, 2] != 4, 2:1, drop = FALSE]
  coding$j <- c(g[, 1], rec[, 1]); coding$k <- c(g[, 2], rec[, 2])
  expect_error(suppressMessages(Corvane:::setup_classes(effects = "reciprocal", coding = coding)),
               "strain \"D\" appears only as father among the crosses", fixed = TRUE)
  coding$has_sex <- FALSE
  expect_error(Corvane:::setup_classes(effects = "additive", sex_effects = "additive",
                                       coding = coding),
               "`sex_effects` needs a `sex` column", fixed = TRUE)
})

test_that("every registered class has as many labels as columns, and its title in summaries", {
  reg <- Corvane:::class_registry
  expect_identical(names(reg), Corvane:::diallel_classes)
  expect_identical(unname(vapply(reg, `[[`, "", "name")), names(reg))
  expect_identical(Corvane:::class_priority,
                   c("additive", "inbred", "symmetric", "maternal", "asymmetric"))
  for (J in 2:5) {
    g <- expand.grid(j = seq_len(J), k = seq_len(J))
    levels <- list(strains = LETTERS[seq_len(J)])
    for (entry in reg) {
      X <- entry$columns(list(j = g$j, k = g$k), levels)
      expect_identical(dim(X), c(nrow(g), length(entry$labels(levels))),
                       label = sprintf("%s at J = %d", entry$name, J))
      for (f in entry$fixed) expect_length(f(list(j = g$j, k = g$k), levels), nrow(g))
    }
  }
  f <- fake_diallel_fit(sim_diallel(2, 4, n_per_cross = 2, sex = TRUE), sex = "sex",
                        sex_effects = "maternal")$fit
  s <- suppressWarnings(summary(f))   # made-up draws: R-hat and ESS fall short
  titles <- c(vapply(reg, `[[`, "", "title"), "Sex-specific maternal effects")
  expect_identical(names(s$sections),
                   c("Fixed effects", unname(titles), "Variance components"))
  expect_identical(rownames(s$sections[["Symmetric epistatic effects"]])[1], "A:B")
})
