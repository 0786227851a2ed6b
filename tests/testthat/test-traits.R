# diallel_traits(): many response columns fitted with one design, settings and seed.

# A 6-strain full diallel (2 per cross) with 30 traits of known class variances: 10 purely
# additive, 10 purely maternal, 10 noise only. The true shares of an F1 cross's observation
# follow from the class variances: additive enters a cross as a_j + a_k (2 var), maternal as
# (m_j - m_k) / 2 (var / 2), the noise variance is 1.
traits_fixture <- function(seed = 3, J = 6) {
  set.seed(seed)
  cells <- expand.grid(mother = 1:J, father = 1:J)
  cells <- cells[rep(seq_len(nrow(cells)), each = 2), ]
  n <- nrow(cells)
  d <- data.frame(mother = factor(LETTERS[cells$mother], LETTERS[1:J]),
                  father = factor(LETTERS[cells$father], LETTERS[1:J]))
  kinds <- rep(c("additive", "maternal", "noise"), each = 10)
  truth <- matrix(0, length(kinds), 2, dimnames = list(NULL, c("additive", "maternal")))
  for (t in seq_along(kinds)) {
    va <- if (kinds[t] == "additive") runif(1, 0.5, 3) else 0
    vm <- if (kinds[t] == "maternal") runif(1, 2, 12) else 0
    a <- rnorm(J, 0, sqrt(va))
    m <- rnorm(J, 0, sqrt(vm))
    d[[paste0("t", t)]] <- a[cells$mother] + a[cells$father] +
      (m[cells$mother] - m[cells$father]) / 2 + rnorm(n)
    truth[t, ] <- c(2 * va, vm / 2) / (2 * va + vm / 2 + 1)
  }
  list(data = d, truth = truth, traits = paste0("t", seq_along(kinds)))
}

fx <- traits_fixture()
am <- c("additive", "maternal")

test_that("shares across 30 traits follow the true shares; each trait is its own diallel() fit", {
  b <- diallel_traits(fx$traits, fx$data, effects = am, chains = 2, iter = 300, seed = 11)
  expect_s3_class(b, "diallel_traits")
  M <- as.matrix(b)
  expect_identical(colnames(M), fx$traits)
  expect_identical(rownames(M), c(am, "noise"))
  for (cl in am) expect_gt(cor(M[cl, ], fx$truth[, cl]), 0.9)
  # the matrix is the table's medians
  tab <- as.data.frame(b)
  row <- tab[tab$trait == "t12" & tab$class == "maternal" & tab$type == "cross", ]
  expect_identical(M["maternal", "t12"], row$median)
  expect_true(all(c("lower", "upper", "converged", "max_rhat", "min_ess") %in% names(tab)))
  # one of each kind, against separate calls with the same seed; `[[` and `$` give the fit
  for (t in c("t1", "t15", "t27")) {
    one <- diallel(stats::as.formula(paste(t, "~ 1")), fx$data, effects = am, chains = 2,
                   iter = 300, seed = 11, progress = FALSE)
    expect_identical(b[[t]]$draws, one$draws)
    expect_identical(b[[t]]$y, one$y)
    # and no bigger: a trait's fit carries none of the batch's own data along
    expect_lt(length(serialize(b[[t]], NULL)), 1.05 * length(serialize(one, NULL)))
  }
  expect_identical(b$t2, b[["t2"]])
  expect_identical(b[[3]], b[["t3"]])
  expect_error(b[["nope"]], "no trait")
  expect_s3_class(plot(b), "ggplot")
  expect_s3_class(plot(b, order = "given"), "ggplot")
  # each share's R-hat and ESS are those of its draws, split by chain; a trait converged when
  # every one of its shares did (a constant share, such as Baker's ratio without a specific
  # class, has none)
  skip_if_not_installed("posterior")
  S <- variance_shares(b[["t15"]])$draws
  own <- tab[tab$trait == "t15", ]
  for (i in seq_len(nrow(own))) {
    x <- matrix(S[, paste0(own$type[i], ":", own$class[i])], ncol = 2)
    expect_equal(c(own$rhat[i], own$ess_bulk[i], own$ess_tail[i]),
                 c(posterior::rhat(x), posterior::ess_bulk(x), posterior::ess_tail(x)),
                 tolerance = 1e-10)
  }
  st <- .subset2(b, "status")
  by_trait <- split(tab, tab$trait)[st$trait]
  expect_identical(st$converged, vapply(by_trait, function(r)
    all(r$rhat <= 1.01 & pmin(r$ess_bulk, r$ess_tail) >= 400, na.rm = TRUE), logical(1),
    USE.NAMES = FALSE))
  expect_equal(st$max_rhat, vapply(by_trait, function(r) max(r$rhat, na.rm = TRUE), 0,
                                   USE.NAMES = FALSE))
})

test_that("the batch gives the same draws on every plan and leaves the caller's stream alone", {
  tr <- fx$traits[c(1, 11, 21)]
  seq_b <- diallel_traits(tr, fx$data, effects = am, chains = 2, iter = 100, seed = 4)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(9)
  before <- .Random.seed
  par_b <- diallel_traits(tr, fx$data, effects = am, chains = 2, iter = 100, seed = 4)
  expect_identical(.Random.seed, before)
  for (t in tr) expect_identical(par_b[[t]]$draws, seq_b[[t]]$draws)
  expect_identical(as.data.frame(par_b), as.data.frame(seq_b))
})

test_that("missing responses are redrawn or their rows dropped, as asked", {
  d <- fx$data
  d$t1[c(3, 40, 41)] <- NA
  imp <- diallel_traits(c("t1", "t2"), d, effects = am, chains = 1, iter = 60, seed = 2)
  drp <- diallel_traits(c("t1", "t2"), d, effects = am, chains = 1, iter = 60, seed = 2,
                        missing = "drop")
  expect_identical(imp[["t1"]]$missing, c(3L, 40L, 41L))
  expect_length(drp[["t1"]]$y, nrow(d) - 3)
  one_imp <- diallel(t1 ~ 1, d, effects = am, chains = 1, iter = 60, seed = 2)
  one_drp <- diallel(t1 ~ 1, d[!is.na(d$t1), ], effects = am, chains = 1, iter = 60, seed = 2)
  expect_identical(imp[["t1"]]$draws, one_imp$draws)
  expect_identical(drp[["t1"]]$draws, one_drp$draws)
  # a trait without missing responses is the same either way
  expect_identical(imp[["t2"]]$draws, drp[["t2"]]$draws)
})

test_that("bad trait columns: an error for what is not numeric, a reported failure otherwise", {
  d <- fx$data[c("mother", "father", "t1", "t2")]
  d$word <- "a"
  d$none <- NA_real_
  d$flat <- 5
  expect_error(diallel_traits(c("t1", "word"), d, chains = 1, iter = 20), "\"word\".*numeric")
  expect_error(diallel_traits(c("t1", "absent"), d), "no column \"absent\"")
  expect_error(diallel_traits(c("t1", "t1"), d), "more than once")
  expect_error(diallel_traits(c("t1", "t2"), d, formula = ~ t2), "\"t2\" is also a term")
  expect_error(diallel_traits("t1", d, formula = ~ .), "`.`")
  expect_error(diallel_traits("t1", d, seed = 1.5), "`seed`")
  expect_error(diallel_traits("t1", d, ~ 1, 2), "must be named")
  expect_error(diallel_traits("t1", d, chainz = 2), "chainz")
  # the model is every trait's: its errors are the batch's
  expect_error(diallel_traits(c("t1", "t2"), d, mother = "mum"), "no column \"mum\"")
  expect_error(diallel_traits(c("t1", "t2"), d, chains = 0), "`chains`")
  b <- diallel_traits(c("t1", "none", "flat", "t2"), d, effects = am, chains = 1, iter = 40,
                      seed = 1)
  st <- .subset2(b, "status")
  expect_identical(st$status, c("fitted", "failed", "failed", "fitted"))
  expect_match(st$reason[2], "at least 2 observed values")
  expect_match(st$reason[3], "all equal")
  expect_identical(colnames(as.matrix(b)), c("t1", "t2"))
  expect_error(b[["flat"]], "\"flat\" failed: .*all equal")
  out <- capture.output(print(summary(b)))
  expect_true(any(grepl("\"none\": .*at least 2 observed", out)))
  expect_true(any(grepl("Not converged.*\"t1\"", out)))
})

test_that("progress shows the traits done and the current trait's chains; progress = FALSE is silent", {
  tr <- c("t1", "t11")
  old <- options(cli.progress_show_after = 0, cli.dynamic = FALSE, cli.width = 200)
  on.exit(options(old), add = TRUE)
  shown <- capture.output(loud <- diallel_traits(tr, fx$data, effects = am, chains = 2,
                                                 iter = 60, seed = 3, progress = TRUE),
                          type = "message")
  expect_true(any(grepl(
    "^Fitting traits .*0/2 traits \\| t1: chains at [1-6]0, [0-9]+ of 60 iterations", shown)))
  expect_true(any(grepl("2/2 traits", shown)))
  said <- capture.output(printed <- capture.output(
    b <- diallel_traits(tr, fx$data, effects = am, chains = 2, iter = 60, seed = 3,
                        progress = FALSE)), type = "message")
  expect_identical(c(said, printed), character(0))
  for (t in tr) expect_identical(b[[t]]$draws, loud[[t]]$draws)
  # a report from a chain the fit does not run, or a trait counted twice, moves nothing
  bar <- Corvane:::traits_progress(3, 1, show = FALSE, chains = 2, iter = 60)
  expect_true(bar$report(list(trait = "a", chain = 1, done = 10)))
  expect_false(bar$report(list(trait = "a", chain = 3, done = 10)))
  expect_true(bar$report(list(trait = "a")))
  expect_false(bar$report(list(trait = "a")))
  expect_false(bar$report(list(trait = "a", chain = 2, done = 10)))
})

test_that("fits stored in `dir` are reused by the same call and refused for another", {
  dir <- tempfile("corvane-traits-")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  tr <- c("t1", "t12", "t25")
  a <- diallel_traits(tr, fx$data, effects = am, chains = 1, iter = 60, seed = 5, dir = dir)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), paste0(tr, ".rds"))
  b <- diallel_traits(tr, fx$data, effects = am, chains = 1, iter = 60, seed = 5, dir = dir)
  expect_identical(.subset2(b, "status")$status, rep("stored", 3))
  expect_identical(as.data.frame(b), as.data.frame(a))
  expect_identical(b[["t12"]]$draws, a[["t12"]]$draws)
  d2 <- fx$data
  d2$t12[1] <- d2$t12[1] + 1
  cases <- list(data = list(d2, 5, am, "drop"), seed = list(fx$data, 6, am, "impute"),
                model = list(fx$data, 5, "additive", "impute"),
                missing = list(fx$data, 5, am, "drop"))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_error(diallel_traits(tr, cs[[1]], effects = cs[[3]], chains = 1, iter = 60,
                                seed = cs[[2]], dir = dir, missing = cs[[4]]),
                 "stored fit of trait \"t(1|12)\".*another data set, model or seed",
                 info = nm)
  }
  # the changed trait alone is named
  expect_error(diallel_traits(tr, d2, effects = am, chains = 1, iter = 60, seed = 5, dir = dir),
               "trait \"t12\"")
})

test_that("an interrupted or killed batch leaves whole files; the rerun fits only the rest", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  lib <- dirname(find.package("Corvane"))
  tr <- fx$traits[1:12]
  args <- list(effects = am, chains = 1, iter = 3000, seed = 8)
  full <- do.call(diallel_traits, c(list(tr, fx$data), args))
  data_file <- tempfile(fileext = ".rds")
  saveRDS(fx$data, data_file)
  on.exit(unlink(data_file), add = TRUE)
  for (how in c("SIGINT", "SIGKILL")) {
    dir <- tempfile("corvane-traits-")
    p <- callr::r_bg(function(tr, data_file, args, dir) {
      library(Corvane)
      do.call(diallel_traits, c(list(tr, readRDS(data_file)), args, list(dir = dir)))
      NULL
    }, list(tr, data_file, args, dir), libpath = c(lib, .libPaths()))
    done <- function() length(list.files(dir, pattern = "^t.*\\.rds$"))
    for (k in 1:600) if (done() >= 3 || !p$is_alive()) break else Sys.sleep(0.05)
    expect_true(p$is_alive(), info = how)
    if (how == "SIGINT") p$interrupt() else p$kill()
    p$wait(10000)
    if (p$is_alive()) p$kill()
    stored <- list.files(dir, pattern = "^t.*\\.rds$")
    expect_gte(length(stored), 3)
    expect_lt(length(stored), length(tr))
    # every file with a final name is whole
    for (f in stored) expect_type(readRDS(file.path(dir, f)), "list")
    again <- do.call(diallel_traits, c(list(tr, fx$data), args, list(dir = dir)))
    st <- .subset2(again, "status")
    expect_identical(st$status == "stored", paste0(tr, ".rds") %in% stored, info = how)
    expect_identical(as.data.frame(again), as.data.frame(full), info = how)
    expect_length(list.files(dir, pattern = "^\\.partial-", all.files = TRUE), 0)
    unlink(dir, recursive = TRUE)
  }
})

test_that("each trait's set-up on the shared model is the set-up of its own diallel() call", {
  set.seed(5)
  J <- 5
  cells <- expand.grid(mother = 1:J, father = 1:J)
  cells <- cells[rep(seq_len(nrow(cells)), each = 2), ]
  n <- nrow(cells)
  d <- data.frame(mother = LETTERS[cells$mother], father = LETTERS[cells$father],
                  sex = rep(c("f", "m"), length.out = n), w = rnorm(n),
                  block = factor(sample(1:4, n, TRUE)), cens = seq_len(n) %% 9 == 0)
  d$sex[c(4, 17)] <- NA
  tr <- c("a", "b", "c")
  for (t in tr) d[[t]] <- ifelse(d$cens, 3, rnorm(n))
  d$b[c(2, 30)] <- NA
  # with its own missing rows (b) or without (a, c); dropped rows; the structured draw given,
  # taken by default or needed by missing responses beside censored ones (b under `censor`);
  # the posterior mode, which leaves b's missing rows out of its design
  cases <- list(
    impute = list(rhs = ~ w + (1 | block), args = list(sex = "sex", sex_effects = TRUE),
                  missing = "impute"),
    drop = list(rhs = ~ w, args = list(sex = "sex", effects = c("additive", "maternal")),
                missing = "drop"),
    sparse = list(rhs = ~ 1, args = list(draw = "sparse"), missing = "impute"),
    censor = list(rhs = ~ 1, args = list(censor = "cens", censor_limits = c(2.5, Inf)),
                  missing = "impute"),
    mode = list(rhs = ~ w, args = list(method = "mode"), missing = "impute"))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    dd <- if (is.null(cs$args$sex)) d[names(d) != "sex"] else d
    jobs <- lapply(tr, function(t)
      Corvane:::trait_job(t, tr, dd, cs$rhs, cs$args, cs$missing, 7L, NULL))
    groups <- suppressMessages(Corvane:::trait_groups(jobs, dd, tr, cs$args, 7L))
    expect_length(groups, if (nm == "drop") 2 else 1)
    for (i in seq_along(tr)) {
      rows <- if (cs$missing == "drop") !is.na(dd[[tr[i]]]) else TRUE
      dt <- dd[rows, setdiff(names(dd), setdiff(tr, tr[i]))]
      prep <- function(formula, data, ..., draw = "auto", method = "mcmc") {
        settings <- Corvane:::fit_settings(4, 20, 10, 1, 7L, FALSE, method, 1e-8, draw, TRUE)
        Corvane:::setup_draw(Corvane:::diallel_setup(
          formula, data, ..., method = if (method == "mcmc") "mcmc" else "mode"), settings)
      }
      ref <- suppressMessages(do.call(prep, c(list(jobs[[i]]$formula, dt), cs$args)))
      s <- suppressMessages(Corvane:::trait_setup(jobs[[i]], groups[[jobs[[i]]$rows]]))
      expect_identical(s, ref, info = paste(nm, tr[i]))
      # the structured draw, the default for all of these, on the model's split
      expect_true(isTRUE(s$sparse), info = paste(nm, tr[i]))
    }
  }
})
