/*
 * Carries one sale through the stages Untaken, Taking, InHand, Closing and Ended. A mutex guards
 * the stage, and each step is also written to a SaleJournal, so a module that dies still leaves a
 * record of open sales. Take runs the caller's take step, and Cross records the moment the request
 * leaves for the operator. End and its wrappers, Settle and CutOff each write a single outcome to
 * the row; they move the stage to Closing while the SQL runs, so a second outcome attempt returns
 * without writing. At the next start, RecoverOpenSales reads the journal's open sales and writes a
 * GAGAL or PENDING note to the rows that still lack a status.
 */
#include "engine/sale_in_hand.h"

#include <exception>

namespace tovalink {

namespace {

// This label starts every log line about a sale, so log entries can be matched to journal entries
// by the same idx.
std::string SaleName(int64_t idx) { return "Transaksi " + std::to_string(idx); }

}  // namespace

// The note for a sale that ended before its request reached the operator; it goes with a GAGAL
// outcome.
std::string NeverSentNote(std::string_view why) {
  return "TIDAK TERKIRIM: " + std::string(why) + " sebelum transaksi dikirim ke operator";
}

// The note for a sale that was already sent; `sent_at` is the time Cross recorded. It goes with a
// PENDING outcome.
std::string WithOperatorNote(std::string_view why, std::string_view sent_at) {
  return "CEK DULU: " + std::string(why) + " saat transaksi di operator (dikirim " +
         std::string(sent_at) + ")";
}

SaleInHand::SaleInHand(Module& module, SaleJournal& journal, Sale sale)
    : module_(module), journal_(journal), sale_(std::move(sale)) {}

// Gives date and time as one string; this is what the journal stores and what appears as the sent
// time in notes.
std::string SaleInHand::Now() const {
  const LocalDateTime now = module_.clock.Local();
  return Clock::FormatDate(now) + " " + Clock::FormatTime(now);
}

// The journal entry and the Taking stage come before `take()` runs, so a crash during the take
// leaves the sale open in the journal. The lock is held through `take()`, so a CutOff waits until
// the answer is known.
bool SaleInHand::Take(const std::function<TakeAnswer()>& take) {
  std::lock_guard lock(mutex_);
  // A module that ended before the take takes nothing.
  if (stage_ != Stage::Untaken) return false;
  journal_.Taking(sale_.idx, Now());
  stage_ = Stage::Taking;
  const TakeAnswer answer = take();
  switch (answer) {
    case TakeAnswer::Taken:
      stage_ = Stage::InHand;
      module_.form.Log(LogPriority::Notice, SaleName(sale_.idx) + " diambil: " + sale_.idproduk +
                                                " ke " + sale_.barcode);
      return true;
    case TakeAnswer::NotTaken:
      stage_ = Stage::Ended;
      // A sale that was not taken records NOTTAKEN in the journal and does not write the row.
      RecordEnd("NOTTAKEN");
      return false;
    case TakeAnswer::AnswerLost:
      // Nobody can say whether this program took it: it is not sent from here.
      module_.db.ExecSql(sale_row::TakeLost(sale_.idx));
      stage_ = Stage::Ended;
      RecordEnd("PENDING");
      module_.form.Log(LogPriority::Warning,
                       SaleName(sale_.idx) + " PENDING: " + sale_row::kTakeLostNote);
      return false;
  }
  return false;
}

void SaleInHand::Begin(sale_row::Spacing spacing) {
  module_.db.ExecSql(sale_row::Begin(sale_.idx, module_.clock.Local(), spacing));
}

// Returns false when the request must not go out: the sale is not InHand, the module is ending, or
// the exchange has stopped. Repeat calls return true without a new journal entry, and the first
// sent time is kept.
bool SaleInHand::Cross() {
  std::lock_guard lock(mutex_);
  if (stage_ != Stage::InHand || module_.Ending() || module_.exchange.Stopped()) return false;
  if (crossed_) return true;
  const std::string now = Now();
  journal_.Sending(sale_.idx, now);
  crossed_ = true;
  crossed_at_ = now;
  return true;
}

bool SaleInHand::Crossed() const {
  std::lock_guard lock(mutex_);
  return crossed_;
}

bool SaleInHand::HasOutcome() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::Ended;
}

// Journal failures are shown and logged but not thrown, because the row already has its outcome by
// the time this runs.
void SaleInHand::RecordEnd(std::string_view word) {
  try {
    journal_.Ended(sale_.idx, word);
  } catch (const std::exception& error) {
    // The row has its outcome; the next start finds the sale open in the journal and leaves
    // the row as it is (its outcomes only change a row without a status).
    module_.form.SetStatusPanel(0, error.what());
    module_.form.Log(LogPriority::Error, error.what());
  }
}

// The stage moves to Closing under the lock, and the SQL then runs outside it. A concurrent End or
// CutOff sees Closing and returns false. If the SQL throws, the old stage is restored so that a
// later CutOff can still write an outcome.
bool SaleInHand::End(const std::string& statement, std::string_view word,
                     const std::string& notice, bool from_channel) {
  Stage before;
  {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::InHand && stage_ != Stage::Taking) return false;
    // A module that is ending writes nothing more of its own accord; the cut-off is the one
    // outcome left to write.
    if (from_channel && module_.Ending()) return false;
    before = stage_;
    stage_ = Stage::Closing;
  }
  try {
    module_.db.ExecSql(statement);
  } catch (...) {
    std::lock_guard lock(mutex_);
    stage_ = before;
    throw;
  }
  std::lock_guard lock(mutex_);
  stage_ = Stage::Ended;
  RecordEnd(word);
  module_.form.Log(LogPriority::Notice, SaleName(sale_.idx) + " " + notice);
  return true;
}

bool SaleInHand::Pending(std::string_view respond) {
  // The statement argument is built from the database before End checks the stage, so it is built
  // even when End returns false.
  return End(sale_row::Pending(module_.db, sale_.idx, respond), "PENDING",
             respond.empty() ? "PENDING" : "PENDING: " + std::string(respond), true);
}

bool SaleInHand::MenuMissing(std::string_view menu_name) {
  return End(sale_row::MenuMissing(module_.db, sale_.idx, menu_name), "MENU",
             "tidak dijual: MENU " + std::string(menu_name) + " tidak ADA", true);
}

bool SaleInHand::DenomRefused() {
  return End(sale_row::DenomRefused(module_.db, sale_.idx, sale_.nominal), "DENOM",
             "tidak dijual: DENOM " + sale_.nominal + " TIDAK DAPAT MELAKUKAN XLTUNAI", true);
}

bool SaleInHand::DialSucceeded(std::string_view reply, std::string_view sn) {
  return End(sale_row::DialSucceeded(module_.db, sale_.idx, reply, sn), "SUKSES",
             "SUKSES SN " + std::string(sn), true);
}

bool SaleInHand::StockJudged(sale_row::StockVerdict verdict) {
  const bool sold = verdict == sale_row::StockVerdict::Sold;
  return End(sale_row::StockJudged(sale_.idx, verdict), sold ? "SUKSES" : "GAGAL",
             sold ? "SUKSES (stok berkurang)" : "GAGAL (stok tetap)", true);
}

bool SaleInHand::Refuse(std::string_view reason) {
  const std::string respond = "DITOLAK: " + std::string(reason);
  return End(sale_row::Refused(module_.db, sale_.idx, respond), "GAGAL", "GAGAL: " + respond,
             true);
}

void SaleInHand::Respond(std::string_view respond) {
  {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::InHand || module_.Ending()) return;
  }
  module_.db.ExecSql(sale_row::Respond(module_.db, sale_.idx, respond));
}

// DecideReply may match the reply to a different sale with the same barcode. That sale's row is
// updated and logged, but this sale stays open unless the matched idx is its own.
Settlement SaleInHand::Settle(const std::string& reply) {
  const SettleDecision decision =
      DecideReply(module_.db, module_.clock, reply, sale_.barcode, 1);
  if (!decision.update.empty()) {
    module_.db.ExecSql(decision.update);
    if (decision.idx == sale_.idx) {
      SettledBy(decision);
    } else {
      module_.form.Log(LogPriority::Notice, SaleName(decision.idx) + " " + decision.tipepesan +
                                                (decision.sn.empty() ? "" : " SN " + decision.sn));
    }
  }
  return decision.result;
}

void SaleInHand::SettledBy(const SettleDecision& decision) {
  std::lock_guard lock(mutex_);
  stage_ = Stage::Ended;
  RecordEnd(decision.tipepesan);
  module_.form.Log(LogPriority::Notice, SaleName(sale_.idx) + " " + decision.tipepesan +
                                            (decision.sn.empty() ? "" : " SN " + decision.sn));
}

// A sale not yet taken simply becomes Ended with nothing written, and one already Closing or Ended
// is left alone. Otherwise, whether it was sent chooses the row update and the outcome:
// LeftWithOperator with PENDING, or NeverSent with GAGAL.
void SaleInHand::CutOff(std::string_view why) {
  Stage before;
  bool crossed;
  std::string crossed_at;
  {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::Untaken) {
      // Not taken yet: it never will be.
      stage_ = Stage::Ended;
      return;
    }
    if (stage_ != Stage::InHand && stage_ != Stage::Taking) return;
    before = stage_;
    crossed = crossed_;
    crossed_at = crossed_at_;
    stage_ = Stage::Closing;
  }
  Database& db = module_.db;
  const std::string note = crossed ? WithOperatorNote(why, crossed_at) : NeverSentNote(why);
  // If the write fails, the stage goes back so the sale still counts as open, and the error is
  // rethrown to the caller.
  try {
    db.ExecSql(crossed ? sale_row::LeftWithOperator(db, sale_.idx, note)
                       : sale_row::NeverSent(db, sale_.idx, note));
  } catch (const std::exception& error) {
    {
      std::lock_guard lock(mutex_);
      stage_ = before;
    }
    // The sale stays taken without a status until the next start gives it one from the
    // journal; the operator must know which sale that is.
    const std::string text =
        SaleName(sale_.idx) + " tanpa status: " + error.what() + " (diselesaikan saat START)";
    module_.form.SetStatusPanel(0, text);
    module_.form.Log(LogPriority::Error, text);
    throw;
  }
  std::lock_guard lock(mutex_);
  stage_ = Stage::Ended;
  RecordEnd(crossed ? "PENDING" : "GAGAL");
  module_.form.Log(LogPriority::Notice,
                   SaleName(sale_.idx) + (crossed ? " PENDING: " : " GAGAL: ") + note);
}

// Returns how many rows were given a status.
int RecoverOpenSales(Module& module, SaleJournal& journal) {
  Database& db = module.db;
  int given = 0;
  int gagal = 0;
  int pending = 0;
  if (journal.SkippedRecords() > 0) {
    module.form.Log(LogPriority::Warning,
                    "Jurnal transaksi " + journal.Path() + ": " +
                        std::to_string(journal.SkippedRecords()) +
                        " catatan rusak dilewati (catatan terakhir terpotong saat listrik mati?)");
  }
  for (const SaleJournal::OpenSale& sale : journal.OpenSales()) {
    const bool crossed = sale.sent_at.has_value();
    const std::string why = "modul mati";
    const std::string note = crossed ? WithOperatorNote(why, *sale.sent_at) : NeverSentNote(why);
    // A row that has no status gets the same notes as a CutOff, with "modul mati" as the reason.
    const uint64_t changed =
        db.ExecSql(crossed ? sale_row::LeftWithOperator(db, sale.idx, note)
                           : sale_row::NeverSent(db, sale.idx, note));
    // Each open sale is closed in the journal, as UNCHANGED when no row changed, so that the next
    // start does not handle it again.
    journal.Ended(sale.idx, changed > 0 ? (crossed ? "PENDING" : "GAGAL") : "UNCHANGED");
    if (changed == 0) {
      // Its outcome reached the row before the module ended, or the take never did.
      module.form.Log(LogPriority::Notice, SaleName(sale.idx) +
                                               " dari jurnal: baris sudah punya status, dibiarkan");
      continue;
    }
    ++given;
    // This adds one to `pending` for a sent sale and to `gagal` for one that was never sent.
    ++(crossed ? pending : gagal);
    module.form.Log(LogPriority::Warning,
                    SaleName(sale.idx) + (crossed ? " PENDING: " : " GAGAL: ") + note);
  }
  if (given > 0) {
    module.form.SetStatusPanel(0, "Dari jurnal: " + std::to_string(gagal) + " GAGAL (tidak terkirim), " +
                                      std::to_string(pending) + " PENDING (cek dulu)");
  }
  return given;
}

}  // namespace tovalink
