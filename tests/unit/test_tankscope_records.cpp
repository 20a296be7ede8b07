// The dipping system's rings and records: the event table, the transaction ring, the
// seal records and the sealing margins, including positions read back from a damaged store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keypad.h"
#include "main.h"
#include "registers.h"
#include "tankscope.h"

namespace {

struct RecordsTest : ::testing::Test {
    void SetUp() override {
        registers_reset();
        std::memset(event_table, 0, sizeof event_table);
        event_number = 0;
        wrap_around = 0;
        trans_number = 0;
        trans_wrap_around = 0;
        total_number_transactions = 0;
        event_log_enbl = 1;
        date_format = '1';
        cNumber_compart = '2';
    }
    void TearDown() override { event_log_enbl = 0; }
};

TEST_F(RecordsTest, EventsWrapAfterTheLastRecord) {
    event_number = 1499;
    event_record('m', ' ', 'S');
    EXPECT_EQ(event_number, 0);
    EXPECT_EQ(wrap_around, 1);
    EXPECT_EQ(event_table[1499][0], 'm');
    EXPECT_EQ(event_table[1499][2], 'S');

    event_log_enbl = 0;
    event_record('c', ' ', 'S');  // written only while the log is enabled
    EXPECT_EQ(event_number, 0);

    // A position beyond the table, as a damaged store could hold, starts the table again.
    event_log_enbl = 1;
    event_number = 4000;
    event_record('c', ' ', 'F');
    EXPECT_EQ(event_number, 1);
    EXPECT_EQ(event_table[0][0], 'c');
}

TEST_F(RecordsTest, DeliveryEventsCarryTheirVolumes) {
    std::memcpy(delivery_start_buffer, "12880", 5);
    std::memcpy(delivery_end_buffer, "07870", 5);
    event_record('V', '1', 'S');
    event_record('V', '1', 'F');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(event_table[0]) + 15, 6), std::string("12880\0", 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(event_table[1]) + 15, 6), std::string("07870\x01", 6));
    EXPECT_EQ(event_table[0][1], '1');
}

TEST_F(RecordsTest, TheFortyFirstTransactionReplacesTheOldest) {
    for (int t = 0; t < 41; ++t) {
        std::memset(transactions_history_temp, 0, sizeof transactions_history_temp);
        transactions_history_temp[0] = static_cast<char>('A' + t % 26);
        add_transaction();
    }
    EXPECT_EQ(total_number_transactions, 40);
    EXPECT_EQ(trans_number, 1);
    EXPECT_EQ(trans_wrap_around, 1);
    EXPECT_EQ(transactions_history[0][0], 'A' + 40 % 26);
    EXPECT_EQ(transactions_history[0][1], ' ');  // NUL bytes are filed as blanks
    EXPECT_EQ(transactions_history[1][0], 'B');

    trans_number = static_cast<char>(200);  // damaged
    add_transaction();
    EXPECT_EQ(trans_number, 1);
    clear_transactions();
    EXPECT_EQ(total_number_transactions, 0);
    EXPECT_EQ(trans_number, 0);
    EXPECT_EQ(trans_wrap_around, 0);
}

TEST_F(RecordsTest, SealRecordsAndTheirEvent) {
    deliv_idle[0] = 1;
    std::memcpy(volume_text[0], "012 80", 7);
    seal_event('1', 'B', 'L');
    EXPECT_EQ(seal_history_slot(0), 1);
    EXPECT_EQ(seal_history[0][1][0], '1');
    EXPECT_EQ(seal_history[0][1][1], 'B');
    EXPECT_EQ(seal_history[0][1][2], 'L');
    const char* r = reinterpret_cast<const char*>(event_table[0]);
    EXPECT_EQ(std::string(r, 3), "C1B");
    EXPECT_EQ(std::string(r + 15, 5), "12080");  // blanks shown as '0'
    EXPECT_EQ(event_table[0][20], 1);            // the compartment's delivery is not started

    seal_history_ptr[0] = 9;  // damaged
    EXPECT_EQ(seal_history_slot(0), 1);
}

TEST_F(RecordsTest, SealingMarginsRiseToHalfAPercentOfTheSafeFill) {
    std::memcpy(sealing_margin[0], "000", 3);
    safe_fill_level[0] = 12000.0f;
    std::memcpy(sealing_margin[1], "009", 3);  // 900 L stays
    safe_fill_level[1] = 12000.0f;
    std::memcpy(sealing_margin[2], "123", 3);
    enforce_sealing_margins();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sealing_margin[0]), 3), "060");  // units first: 60 L
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sealing_margin[1]), 3), "009");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sealing_margin[2]), 3), "005");  // not in use
}

}  // namespace
