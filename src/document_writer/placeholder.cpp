namespace serinota {}
