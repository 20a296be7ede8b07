# Scenarios that start from the state file another scenario saves.
set_tests_properties(scenario.setup_uk_save PROPERTIES FIXTURES_SETUP uk_state_file)
set_tests_properties(scenario.setup_uk_restart scenario.setup_menu_load PROPERTIES FIXTURES_REQUIRED uk_state_file)
