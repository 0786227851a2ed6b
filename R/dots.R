# An argument a method does not use is an error, naming the method and the argument.
check_dots <- function(.method, ...) {
  if (!...length()) return(invisible())
  nm <- names(substitute(list(...)))[-1]
  if (is.null(nm)) nm <- character(...length())
  shown <- ifelse(nzchar(nm), paste0("`", nm, "`"), "an unnamed argument")
  stop(sprintf("%s() does not use %s", .method, paste(shown, collapse = ", ")), call. = FALSE)
}
