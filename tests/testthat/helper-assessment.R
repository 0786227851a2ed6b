# Everything a call prints on R's console, byte for byte (trailing line ends included).
console_text <- function(expr) {
  path <- tempfile()
  con <- file(path, open = "wb")
  sink(con)
  on.exit({
    sink()
    close(con)
    unlink(path)
  })
  force(expr)
  sink()
  close(con)
  on.exit(unlink(path))
  size <- file.size(path)
  if (size == 0) "" else readChar(path, size, useBytes = TRUE)
}

