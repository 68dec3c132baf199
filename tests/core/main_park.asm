; A loop in RAM for the reset tests.
        org 5000h
park:   jr park
