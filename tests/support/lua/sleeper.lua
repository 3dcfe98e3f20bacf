wait_time(600000)
