# Copies a text file with CR LF line ends, as Windows editors expect them. Run by cmake -P:
#   -DIN=file -DOUT=file
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
