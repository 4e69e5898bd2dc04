#include "servers/account/database.hpp"

namespace tavorin::account {

Status Database::transaction(const std::function<Status()>& work) {
  std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
  if (in_transaction()) return work();
  TAVORIN_CHECK(run_script(begin_statement()));
  ++transaction_depth_;
  Status done;
  try {
    done = work();
  } catch (...) {
    --transaction_depth_;
    (void)run_script("ROLLBACK");
    throw;
  }
  --transaction_depth_;
  if (done) done = run_script("COMMIT");
  // A failed statement, or a commit that failed, leaves nothing of the transaction.
  if (!done) (void)run_script("ROLLBACK");
  return done;
}

}  // namespace tavorin::account
