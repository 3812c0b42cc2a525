# Progress of a fit's chains: one cli progress bar on the caller's side,
# counting the sweeps of every chain. cli draws it on stderr (or where its
# options send it: cli.progress_show_after, cli.progress_handlers, which can
# hand it to progressr, cli.progress_bar_style, ...), only for a fit that
# lasts long enough to need it, and redraws it a few times a second at most,
# so that capture.output() and knitr never record it.
#
# A chain running in this process reports its count directly; a chain on a
# future worker signals it as a condition of class "pemrix_progress", an
# immediateCondition that the future package relays to the caller while it
# polls the future, so that the bar moves with the workers' sweeps too.

# The reporter of the chains whose sweep totals are `totals`, run one after
# another or (`concurrent`) at the same time: report(k, done) after each
# piece of chain k, chain_done(k) when it has ended, finish() at the end (or
# an interrupt). A disabled reporter does nothing.
chain_progress <- function(totals, enabled, concurrent = FALSE, envir = parent.frame()) {
  if (!enabled)
    return(list(report = function(k, done) invisible(), chain_done = function(k) invisible(),
                finish = function() invisible()))
  done <- numeric(length(totals))
  ended <- logical(length(totals))
  # The bar belongs to the caller's frame (`envir`), and ends with it at the
  # latest.
  bar <- cli::cli_progress_bar(
    total = sum(totals), clear = TRUE, auto_terminate = FALSE, .envir = envir,
    extra = list(label = progress_label(done, ended, concurrent)),
    format = paste("{cli::pb_extra$label} {cli::pb_bar} {cli::pb_current}/{cli::pb_total}",
                   "sweeps | ETA {cli::pb_eta}"))
  update <- function() {
    cli::cli_progress_update(id = bar, set = sum(done), .envir = envir,
                             extra = list(label = progress_label(done, ended, concurrent)))
  }
  list(report = function(k, count) {
         done[k] <<- count
         update()
       },
       chain_done = function(k) {
         if (ended[k]) return(invisible())
         done[k] <<- totals[k]
         ended[k] <<- TRUE
         update()
       },
       finish = function() cli::cli_progress_done(id = bar, .envir = envir))
}

# "chain 2/3" for chains run one after another, "1/3 chains done" for
# chains run at the same time.
progress_label <- function(done, ended, concurrent) {
  chains <- length(ended)
  if (concurrent) return(sprintf("%d/%d chains done", sum(ended), chains))
  sprintf("chain %d/%d", min(sum(ended) + 1L, chains), chains)
}

# The report function of chain k on a future worker: the condition it
# signals carries the chain and its count of sweeps done.
chain_signal <- function(k) {
  force(k)
  function(done) {
    signalCondition(structure(
      class = c("pemrix_progress", "immediateCondition", "condition"),
      list(message = sprintf("chain %d: %.0f sweeps done\n", k, done), call = NULL,
           chain = k, done = done)))
    invisible()
  }
}

# Evaluates `expr` with the counts that chains on workers signal passed to
# the reporter `progress`.
relaying_progress <- function(expr, progress) {
  withCallingHandlers(expr, pemrix_progress = function(condition) {
    progress$report(condition$chain, condition$done)
  })
}
